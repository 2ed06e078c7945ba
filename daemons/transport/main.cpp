// The stand-in transport daemon. Usage: nirta-transportd [--scenario file.json]
#include "app/log.h"
#include "daemons/common/daemonsignals.h"
#include "daemons/transport/ctransportdaemon.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("nirta-transportd"));

    CTransportDaemon daemon;
    const QStringList args = app.arguments();
    const int scenario = args.indexOf(QStringLiteral("--scenario"));
    if (scenario > 0 && scenario + 1 < args.size()) {
        const QString error = daemon.loadScenario(args.at(scenario + 1));
        if (!error.isEmpty()) {
            std::fprintf(stderr, "%s\n", error.toUtf8().constData());
            return 2;
        }
    }
    DaemonSignals::onTermination([&daemon] { daemon.shutdown(); });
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
