// A minimal client of the security daemon for tests that must run as another user:
//   securityclient writeFile PATH TEXT | removeFile PATH | daemonControl NAME start|stop
// Prints "FATAL: <text>" for every fatal failure reported; exits 0 when there was none.
#include "app/global.h"
#include "ipc/csecuritydaemonipc.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("securityclient"));
    const QStringList args = app.arguments();
    int fatals = 0;
    CSecurityDaemonIpc::setFatalErrorHandler([&fatals](const QString &text) {
        ++fatals;
        std::printf("FATAL: %s\n", QString(text).replace(QLatin1Char('\n'), QLatin1String("\\n")).toUtf8().constData());
    });
    if (args.size() >= 4 && args.at(1) == QLatin1String("writeFile"))
        CSecurityDaemonIpc::instance()->writeFile(args.at(2), args.at(3).toUtf8());
    else if (args.size() >= 3 && args.at(1) == QLatin1String("removeFile"))
        CSecurityDaemonIpc::instance()->removeFile(args.at(2));
    else if (args.size() >= 4 && args.at(1) == QLatin1String("daemonControl"))
        std::printf("RESULT: %s\n",
                    CSecurityDaemonIpc::instance()->daemonControl(args.at(2), args.at(3) == QLatin1String("start")).toUtf8().constData());
    else
        return 2;
    CSecurityDaemonIpc::deleteInstance();
    std::fflush(stdout);
    return fatals == 0 ? 0 : 1;
}
