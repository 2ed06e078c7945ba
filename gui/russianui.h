#pragma once

#include <QString>

// What makes Qt's own parts of the program speak Russian.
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

} // namespace RussianUi
