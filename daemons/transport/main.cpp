// The stand-in transport daemon. Usage: nirta-transportd [--scenario file.json]
// Without --scenario the installation's settings/transportScenario.json is used when there
// is one, so that a daemon restarted by the service control keeps the scenario of the demo.
#include "core/global.h"
#include "core/log.h"
#include "core/settingstrust.h"
#include "platform/terminationsignal.h"
#include "daemons/transport/ctransportdaemon.h"
#include "platform/platform.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>
#include <cstdio>

int main(int argc, char *argv[])
{
    Platform::restrictFileCreationMask();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("nirta-transportd"));
    Global::useDaemonLog();
    if (!SettingsTrust::daemonMayStart())
        return SettingsTrust::untrustedExitCode;

    CTransportDaemon daemon;
    const QStringList args = app.arguments();
    const int scenario = args.indexOf(QStringLiteral("--scenario"));
    QString scenarioPath;
    if (scenario > 0 && scenario + 1 < args.size())
        scenarioPath = args.at(scenario + 1);
    else if (QFileInfo::exists(Global::settingsDir().absoluteFilePath(QStringLiteral("transportScenario.json"))))
        scenarioPath = Global::settingsDir().absoluteFilePath(QStringLiteral("transportScenario.json"));
    if (!scenarioPath.isEmpty()) {
        const QString error = daemon.loadScenario(scenarioPath);
        if (!error.isEmpty()) {
            std::fprintf(stderr, "%s\n", error.toUtf8().constData());
            return 2;
        }
    }
    daemon.startStation();
    Platform::onTermination([&daemon] { daemon.shutdown(); });
    // A port taken by a previous copy that is still going down is retried.
    QTimer retry;
    retry.setInterval(1000);
    QObject::connect(&retry, &QTimer::timeout, [&] {
        if (daemon.listen())
            retry.stop();
    });
    if (!daemon.listen())
        retry.start();
    return app.exec();
}
