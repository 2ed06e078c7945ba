// The stand-in security daemon: carries out for the interface the writes its user may not
// make, inside this installation only, and hosts the single-instance relay.
#include "core/global.h"
#include "core/log.h"
#include "core/nirtasingleappserver.h"
#include "core/settingskeys.h"
#include "core/settingstrust.h"
#include "platform/terminationsignal.h"
#include "daemons/security/csecuritydaemonserverprotocol.h"
#include "ipc/cipcprotocolserver.h"
#include "platform/platform.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QTimer>

int main(int argc, char *argv[])
{
    // Called before anything else, so every file the daemon creates is made under the restricted
    // mask.
    Platform::restrictFileCreationMask();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("nirta-securityd"));
    Global::useDaemonLog();
    // With untrusted settings the daemon exits with its own code before any port is opened.
    if (!SettingsTrust::daemonMayStart())
        return SettingsTrust::untrustedExitCode;
    const QString category = QStringLiteral("main");

    // The factory gives each accepted connection a protocol object of its own.
    CIpcProtocolServer server([] { return new CSecurityDaemonServerProtocol; });
    // The key is an enum value, converted through int to the port number.
    const quint16 port = quint16(int(Keys::securityDaemonIpcPort));
    auto listen = [&] {
        if (server.listen(QHostAddress(QHostAddress::LocalHost), port)) {
            Global::log(category, QStringLiteral("Демон безопасности слушает порт %1").arg(port));
            return true;
        }
        Global::log(category, QStringLiteral("Не удалось открыть порт %1. %2").arg(port).arg(server.errorString()));
        return false;
    };
    // If the port is taken at start, listening is retried every second until it succeeds, and then
    // the timer stops.
    QTimer retry;
    retry.setInterval(1000);
    QObject::connect(&retry, &QTimer::timeout, [&] {
        if (listen())
            retry.stop();
    });
    if (!listen())
        retry.start();

    // The relay starts whether or not the port is open yet.
    CNirtaSingleAppServer relay;
    relay.start();

    // The relay and server are stopped before the event loop ends.
    Platform::onTermination([&] {
        Global::log(category, QStringLiteral("Получен сигнал завершения"));
        relay.stop();
        server.close();
        QCoreApplication::quit();
    });
    return app.exec();
}
