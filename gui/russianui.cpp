#include "gui/russianui.h"

#include "core/log.h"

#include <QApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <clocale>

namespace {

const QString category = QStringLiteral("main");

} // namespace

namespace RussianUi {

void prepareEnvironment()
{
    qputenv("LC_ALL", "ru_RU.UTF-8");
}

QString install()
{
    // Numbers in the C library stay as other libraries (the sound back end among them) parse them.
    setlocale(LC_NUMERIC, "C");
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    const QStringList places{QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("translations")),
                             QLibraryInfo::location(QLibraryInfo::TranslationsPath)};
    for (const QString &place : places) {
        // "qt_ru" gathers the catalogues of every Qt module that has one.
        auto *translator = new QTranslator(QCoreApplication::instance());
        if (translator->load(QLocale(), QStringLiteral("qt"), QStringLiteral("_"), place)) {
            QCoreApplication::installTranslator(translator);
            return place;
        }
        delete translator;
    }
    Global::log(category, QStringLiteral("Не найдены переводы Qt на русский язык: '%1'")
                              .arg(places.join(QStringLiteral("'; '"))));
    return QString();
}

} // namespace RussianUi
