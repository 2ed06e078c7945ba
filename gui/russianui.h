#pragma once

#include <QString>

class QStyle;

// What makes Qt's own parts of the program speak Russian and show the keyboard focus plainly.
namespace RussianUi {

// Before the application object exists: the process's locale becomes Russian, so that what Qt
// takes from the system locale (sizes and dates in file dialogs) is Russian too, whatever
// the session's language.
void prepareEnvironment();

// The Russian locale becomes the default (calendars, month and day names, numbers) and Qt's
// own translations are installed (file and folder dialogs, standard buttons, sizes). They are
// taken from "translations" beside the program when an installation brings its own, else from
// the system's Qt. Returns the directory used, empty when none had them (logged).
QString install();

// The given style (the application's own when null) with a keyboard focus frame drawn as a
// two-pixel line in the highlight colour, where most styles draw a faint dotted one.
QStyle *withVisibleFocus(QStyle *base);

} // namespace RussianUi
