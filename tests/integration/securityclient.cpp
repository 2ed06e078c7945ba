// A minimal client of the security daemon for tests that must run as another user:
//   securityclient writeFile PATH TEXT | removeFile PATH | daemonControl NAME start|stop
// Prints "FATAL: <text>" for every fatal failure reported; exits 0 when there was none.
//   securityclient script
// reads one request a line from standard input, "writeFile\tPATH\tTEXT", "removeFile\tPATH",
// "removeDir\tPATH", "daemonControl\tNAME", "journal\tLEVEL", "exportLogs\tPATH", all over
// one connection, and prints one line for each: "OK" or the error the daemon gave;
// "cleanLogs\tDAYS" deletes the old logs of the levels as the interface does and prints
// "OK <files deleted>"; "exportLogsHere\tPATH" writes the logs export as the interface does,
// in this process, and prints "OK <its error text>".
#include "core/global.h"
#include "ipc/csecuritydaemonipc.h"
#include "core/logscleaner.h"
#include "core/logsexport.h"

#include <QCoreApplication>
#include <QTextStream>
#include <cstdio>

namespace {

QString g_lastFatal;

int runScript()
{
    CSecurityDaemonIpc::setFatalErrorHandler([](const QString &text) { g_lastFatal = text; });
    QTextStream in(stdin);
    CSecurityDaemonIpc *link = CSecurityDaemonIpc::instance();
    while (!in.atEnd()) {
        const QStringList f = in.readLine().split(QLatin1Char('\t'));
        g_lastFatal.clear();
        CSecurityDaemonIpc::resetDaemonFailedForTesting();
        QString result;
        const QString op = f.value(0);
        if (op == QLatin1String("writeFile"))
            link->writeFile(f.value(1), f.value(2).toUtf8());
        else if (op == QLatin1String("removeFile"))
            link->removeFile(f.value(1));
        else if (op == QLatin1String("removeDir"))
            result = link->removeDir(f.value(1));
        else if (op == QLatin1String("daemonControl"))
            result = link->daemonControl(f.value(1), true);
        else if (op == QLatin1String("journal"))
            link->journalMessageStatus(QStringLiteral("inputMessages"), f.value(1).toInt(), QStringLiteral("m1"),
                                       QStringLiteral("Просмотрено"), QString());
        else if (op == QLatin1String("exportLogs"))
            result = link->exportLogs(f.value(1));
        else if (op == QLatin1String("exportLogsHere"))
            result = QStringLiteral("OK ") + CLogsExport::exportLogs(f.value(1));
        else if (op == QLatin1String("cleanLogs"))
            result = QStringLiteral("OK %1").arg(CLogsCleaner::cleanLevels(
                CLogsCleaner::cutoff(f.value(1).toInt(), QDateTime::currentDateTime()),
                [link](const QString &path) { return link->tryRemoveFile(path); }));
        else
            continue;
        if (result.isEmpty())
            result = g_lastFatal;
        std::printf("%s\n", result.isEmpty() ? "OK" : result.replace(QLatin1Char('\n'), QLatin1String("\\n")).toUtf8().constData());
        std::fflush(stdout);
    }
    CSecurityDaemonIpc::deleteInstance();
    return 0;
}

} // namespace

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
    if (args.size() == 2 && args.at(1) == QLatin1String("script"))
        return runScript();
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
