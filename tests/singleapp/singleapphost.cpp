// A stand-in for the interface's start as far as the local single-instance guard goes:
// builds the guard the way main does, prints what it decided and, when it stays running,
// every signal the guard emits. Driven by environment variables:
//   SINGLEAPP_HOST_STAY=1          keep running (event loop) when the copy would run
//   SINGLEAPP_HOST_USER=<name>     greet as this user instead of the real one
//   SINGLEAPP_HOST_IGNORE_CLOSE=1  report "close" but keep running
// Output lines: "STATE listening=<0|1> runAnyway=<0|1> dev=<0|1>", "ACTIVATE", "CLOSE",
// "SEND <JSON array of the paths>". Exit code 64 when another copy took over.

#include "gui/singleapplicationhelper.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <cstdio>

namespace {

void print(const QByteArray &line)
{
    std::fputs(line.constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();

    std::unique_ptr<CSingleApplicationHelper> helper;
    if (env.contains(QStringLiteral("SINGLEAPP_HOST_USER")))
        helper = std::make_unique<CSingleApplicationHelper>(QCoreApplication::arguments(),
                                                            env.value(QStringLiteral("SINGLEAPP_HOST_USER")));
    else
        helper = std::make_unique<CSingleApplicationHelper>();

    print(QStringLiteral("STATE listening=%1 runAnyway=%2 dev=%3")
              .arg(int(helper->isListening()))
              .arg(int(helper->runAnyway()))
              .arg(int(helper->developmentMode()))
              .toUtf8());
    if (!helper->isListening() && !helper->runAnyway() && !helper->developmentMode())
        return 64;
    if (env.value(QStringLiteral("SINGLEAPP_HOST_STAY")) != QLatin1String("1"))
        return 0;

    const bool ignoreClose = env.value(QStringLiteral("SINGLEAPP_HOST_IGNORE_CLOSE")) == QLatin1String("1");
    QObject::connect(helper.get(), &CSingleApplicationHelper::activateApp, [] { print("ACTIVATE"); });
    QObject::connect(helper.get(), &CSingleApplicationHelper::closeApp, [ignoreClose] {
        print("CLOSE");
        if (!ignoreClose)
            QCoreApplication::quit();
    });
    QObject::connect(helper.get(), &CSingleApplicationHelper::send, [](const QStringList &paths) {
        print("SEND " + QJsonDocument(QJsonArray::fromStringList(paths)).toJson(QJsonDocument::Compact));
    });
    return app.exec();
}
