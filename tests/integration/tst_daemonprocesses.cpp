/*
 * Runs the station's programs as root daemons and as the unprivileged account nirtatest, then
 * checks from outside what each side managed to change: files, their owners and modes, log lines
 * and the test client's output lines. Each test builds a fresh TestInstallation and shapes its
 * permissions with prepare(). It then starts nirta-securityd, and sometimes nirta-transportd,
 * through DaemonProcess, and drives the client or the interface through startAsTestUser. runScript
 * sends many tab-separated requests to one client process and matches each output line to its
 * request by position. initTestCase skips the suite unless it runs as root and the account exists,
 * because prepare and startAsTestUser rely on chown, chgrp and runuser.
 */
#include "tests/integration/daemonprocess.h"
#include "core/logsexport.h"
#include "messages/cmessage.h"

#include <QDirIterator>
#include <QLocalSocket>
#include <QSettings>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <sys/stat.h>
#include <unistd.h>

// What an ordinary user's programs get done through the security daemon: the daemon runs
// as root, the client and the interface as the unprivileged test user.
class TestDaemonProcesses : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void protectedWriteForUnprivilegedClient();
    void interfaceWritesSettingsThroughDaemon();
    void refusedFatalWriteEnds255();
    void transportStartedAndStoppedThroughDaemon();
    void requestTableForUnprivilegedClient();
    void stationWideNeedsTheOperatorsGroup();
    void oldLogsGoThroughTheDaemonWhereTheyMust();
    void swapRaceNeverActsOutside();
    void nothingWorldWritableAfterRun();
    void interfaceLeavesLinkedDirectoriesAlone();

private:
    // Runs the test client's script mode as the test user: one output line per request.
    QStringList runScript(const TestInstallation &inst, const QStringList &requests, int ms = 120000);
    // Lists every entry under root, root itself included, whose mode has the others-write bit set,
    // skipping symbolic links; each hit reads as "<octal mode> <path>".
    static QStringList worldWritable(const QString &root);
    // An installation the test user can read but, apart from data/1 and its TMPDIR, not write.
    void prepare(TestInstallation &inst);
    // Starts bin/<program> of the installation under runuser as nirtatest and returns at once; the
    // caller waits for start or finish itself, and the QProcess is parented to the test object.
    QProcess *startAsTestUser(const TestInstallation &inst, const QString &program, const QStringList &args);
    // Concatenates every nirta_*.log in data/1/log, reading the files again on each call so that a
    // waitFor condition can poll it.
    static QString interfaceLog(const TestInstallation &inst);
};

void TestDaemonProcesses::initTestCase()
{
    // The effective uid is checked because chown, chgrp and runuser in the helpers need root.
    if (geteuid() != 0)
        QSKIP("needs root to run programs as the unprivileged test user");
    // id exits non-zero for an unknown account, so the whole suite is skipped instead of every
    // test failing in prepare.
    if (QProcess::execute(QStringLiteral("id"), {QStringLiteral("nirtatest")}) != 0)
        QSKIP("the unprivileged user nirtatest does not exist (scripts/install-deps creates it)");
}

void TestDaemonProcesses::prepare(TestInstallation &inst)
{
    QVERIFY(inst.isValid());
    // Called before anything else touches the installation, so the daemons started later find
    // their ports already written.
    inst.writeFreePorts();
    // Levels 0 to 3, each with its own log directory; some tests later narrow data/3 to 0700 to
    // get a level the test user cannot enter.
    for (int level = 0; level < 4; ++level)
        QVERIFY(QDir(inst.root()).mkpath(QStringLiteral("data/%1/log").arg(level)));
    inst.installExecutable(QStringLiteral("nirta"));
    inst.installExecutable(QStringLiteral("nirta-securityd"));
    inst.installExecutable(QStringLiteral("nirta-transportd"));
    QVERIFY(QFile::copy(QStringLiteral(SECURITYCLIENT_PATH), inst.path(QStringLiteral("bin/securityclient"))));
    // a+rX lets everyone read and traverse, and go-w removes group and other write across the
    // tree. This runs before the 1777 change below, because a later recursive go-w would strip
    // that mode again if the TMPDIR lies inside the tree.
    QVERIFY(QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("a+rX,go-w"), inst.root()}) == 0);
    // Mode 1777: anyone may create entries there and the sticky bit keeps users from removing each
    // other's; startAsTestUser makes this directory the account's HOME.
    QVERIFY(QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("1777"), inst.tmpDir()}) == 0);
    // data/1 becomes the test user's own level, the only part of the installation it writes
    // directly.
    QVERIFY(QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("nirtatest"), inst.path(QStringLiteral("data/1"))}) == 0);
    // The test user is one of the station's operators: the group owning settings/ is theirs.
    QVERIFY(QDir(inst.root()).mkpath(QStringLiteral("settings")));
    // stationWideNeedsTheOperatorsGroup switches this group to root and back to see both outcomes;
    // every other test runs with the test user in the group.
    QVERIFY(QProcess::execute(QStringLiteral("chgrp"), {QStringLiteral("nirtatest"), inst.path(QStringLiteral("settings"))}) == 0);
}

QProcess *TestDaemonProcesses::startAsTestUser(const TestInstallation &inst, const QString &program, const QStringList &args)
{
    // Owned by the test object, so processes that a test abandons after terminate or a failed wait
    // are destroyed with it.
    auto *process = new QProcess(this);
    QProcessEnvironment env = inst.environment();
    env.insert(QStringLiteral("NIRTA_MESSAGEBOX_ANSWER"), QStringLiteral("ok"));
    // The 1777 TMPDIR from prepare, so the account can write wherever its HOME is used.
    env.insert(QStringLiteral("HOME"), inst.tmpDir());
    // runuser gives the account its own home, which a system account does not have.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), inst.path(QStringLiteral("tmp/config")));
    // Dropped so that no runtime directory of the invoking session is handed to the other account.
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    process->setProcessEnvironment(env);
    // runuser -u nirtatest -- <installation>/bin/<program> <args>; the arguments follow the
    // program path unchanged.
    process->start(QStringLiteral("runuser"), QStringList{QStringLiteral("-u"), QStringLiteral("nirtatest"), QStringLiteral("--"),
                                                          inst.path(QStringLiteral("bin/") + program)} + args);
    return process;
}

QString TestDaemonProcesses::interfaceLog(const TestInstallation &inst)
{
    QString text;
    const QDir dir(inst.path(QStringLiteral("data/1/log")));
    // entryList sorts by name, so several log files are joined in name order. A file that cannot
    // be opened adds nothing, so a missing log directory gives an empty string rather than an
    // error.
    for (const QString &name : dir.entryList({QStringLiteral("nirta_*.log")}, QDir::Files)) {
        QFile f(dir.absoluteFilePath(name));
        if (f.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(f.readAll());
    }
    return text;
}

void TestDaemonProcesses::protectedWriteForUnprivilegedClient()
{
    TestInstallation inst;
    prepare(inst);
    DaemonProcess security(inst, QStringLiteral("nirta-securityd"));
    QVERIFY(security.start());
    // Lies under settings/, which prepare left writable only by root, so the file can only appear
    // through the daemon.
    const QString target = inst.path(QStringLiteral("settings/abonents.conf"));

    // One-shot client mode: writeFile <path> <text>. Success shows as empty stdout and exit code
    // 0, which the next lines check.
    QProcess *client = startAsTestUser(inst, QStringLiteral("securityclient"),
                                       {QStringLiteral("writeFile"), target, QStringLiteral("адресная книга")});
    QVERIFY(client->waitForFinished(20000));
    QCOMPARE(QString::fromUtf8(client->readAllStandardOutput()), QString());
    QCOMPARE(client->exitCode(), 0);
    QFile f(target);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(f.readAll()), QStringLiteral("адресная книга"));
    struct stat st{};
    QCOMPARE(::stat(QFile::encodeName(target).constData(), &st), 0);
    QCOMPARE(st.st_uid, uid_t(0)); // written by the daemon, not by the client
    // The daemon's log names the connecting client's account, so the request really came from
    // nirtatest and not from root.
    QVERIFY(security.log().contains(QStringLiteral("Подключился клиент: пользователь nirtatest")));

    // Outside the installation the daemon refuses, and the client hears it as fatal.
    client = startAsTestUser(inst, QStringLiteral("securityclient"),
                             {QStringLiteral("writeFile"), QStringLiteral("/etc/nirta-test-escape"), QStringLiteral("x")});
    QVERIFY(client->waitForFinished(20000));
    // A refusal makes the client exit with 1 and print a line beginning with FATAL:, followed by
    // the daemon's message and the path.
    QCOMPARE(client->exitCode(), 1);
    QVERIFY(QString::fromUtf8(client->readAllStandardOutput())
                .startsWith(QStringLiteral("FATAL: Сервис безопасности сообщает об ошибке записи файла /etc/nirta-test-escape")));
    QVERIFY(!QFile::exists(QStringLiteral("/etc/nirta-test-escape")));
}

void TestDaemonProcesses::interfaceWritesSettingsThroughDaemon()
{
    TestInstallation inst;
    prepare(inst);
    DaemonProcess security(inst, QStringLiteral("nirta-securityd"));
    QVERIFY(security.start());
    DaemonProcess transport(inst, QStringLiteral("nirta-transportd"));
    QVERIFY(transport.start());

    // Started without arguments: the interface alone decides which files it writes itself and
    // which it hands to the daemon.
    QProcess *ui = startAsTestUser(inst, QStringLiteral("nirta"), {});
    QVERIFY(ui->waitForStarted());
    // The user writes level 1 only: the interface runs without full access and hands the
    // defaults of generalSettings.ini to the daemon. Its window state is its own: ui.ini in
    // its configuration directory, written by itself.
    QVERIFY2(DaemonProcess::waitFor([&] { return interfaceLog(inst).contains(QStringLiteral("Запуск приложения. Уровень секретности 1.")); }, 20000),
             qPrintable(QString::fromUtf8(ui->readAllStandardError())));
    const QString ownUi = inst.path(QStringLiteral("tmp/config/nirta/ui.ini"));
    // ui.ini sits under the XDG_CONFIG_HOME set in startAsTestUser. Waiting for a key inside it,
    // rather than for the file, waits until the window state has actually been saved.
    QVERIFY(DaemonProcess::waitFor([&] { return QSettings(ownUi, QSettings::IniFormat).value(QStringLiteral("MainWindow/tab")).isValid(); }, 20000));
    QVERIFY(DaemonProcess::waitFor([&] { return QFile::exists(inst.path(QStringLiteral("settings/generalSettings.ini"))); }, 20000));
    struct stat st{};
    QCOMPARE(::stat(QFile::encodeName(inst.path(QStringLiteral("settings/generalSettings.ini"))).constData(), &st), 0);
    // Owned by root: the interface's defaults reached the file through the daemon.
    QCOMPARE(st.st_uid, uid_t(0));
    QCOMPARE(::stat(QFile::encodeName(ownUi).constData(), &st), 0);
    // Not root: the window state was written by the interface itself, as nirtatest.
    QVERIFY(st.st_uid != uid_t(0));
    // The window state must never land among the station-wide settings.
    QVERIFY(!QFile::exists(inst.path(QStringLiteral("settings/ui.ini"))));
    // Both links and the relay come up.
    QVERIFY(DaemonProcess::waitFor([&] { return interfaceLog(inst).contains(QStringLiteral("Установлено соединение с транспортом")); }, 20000));
    QVERIFY(interfaceLog(inst).contains(QStringLiteral("Отправка hello пакета. Пользователь nirtatest")));
    QVERIFY(DaemonProcess::waitFor([&] { return interfaceLog(inst).contains(QStringLiteral("Успешное подключение к серверу защиты от повторного запуска")); }, 20000));
    // On failure the message carries the last 1500 characters of the transport log.
    QVERIFY2(transport.waitForLog(QStringLiteral("Подключился интерфейс: пользователь nirtatest")), qPrintable(transport.log().right(1500)));
    // The interface is stopped here; the daemons stop when their DaemonProcess objects go out of
    // scope.
    ui->terminate();
    QVERIFY(ui->waitForFinished(10000));
}

void TestDaemonProcesses::refusedFatalWriteEnds255()
{
    TestInstallation inst;
    prepare(inst);
    // A directory where the general settings file should be: the daemon cannot write it.
    QVERIFY(QDir().mkpath(inst.path(QStringLiteral("settings/generalSettings.ini"))));
    DaemonProcess security(inst, QStringLiteral("nirta-securityd"));
    QVERIFY(security.start());

    QProcess *ui = startAsTestUser(inst, QStringLiteral("nirta"), {});
    // Nothing stops the interface here: it has to exit on its own within 30 s once the daemon
    // reports the failed write.
    QVERIFY(ui->waitForFinished(30000));
    const QString err = QString::fromUtf8(ui->readAllStandardError());
    // 255 is the exit code expected after a fatal error; stderr is read first so that it can go
    // into the failure message below.
    QCOMPARE(ui->exitCode(), 255);
    QVERIFY2(err.contains(QStringLiteral("[Критическая ошибка] Сервис безопасности сообщает об ошибке изменения настроек")),
             qPrintable(err.right(3000)));
}

void TestDaemonProcesses::transportStartedAndStoppedThroughDaemon()
{
    TestInstallation inst;
    prepare(inst);
    DaemonProcess security(inst, QStringLiteral("nirta-securityd"));
    QVERIFY(security.start());
    // Never started here; the client's daemonControl request is what has to bring the transport
    // up.
    DaemonProcess transportLog(inst, QStringLiteral("nirta-transportd")); // only to read its log

    QProcess *client = startAsTestUser(inst, QStringLiteral("securityclient"),
                                       {QStringLiteral("daemonControl"), QStringLiteral("nirtaTransport"), QStringLiteral("start")});
    QVERIFY(client->waitForFinished(20000));
    // A successful daemonControl prints the bare prefix RESULT: with nothing after it, trimmed of
    // the newline.
    QCOMPARE(QString::fromUtf8(client->readAllStandardOutput()).trimmed(), QStringLiteral("RESULT:"));
    QVERIFY(transportLog.waitForLog(QStringLiteral("слушает порт")));
    // The pid file appears only while the transport runs; after the stop request it has to be
    // gone.
    QVERIFY(QFile::exists(inst.path(QStringLiteral("data/nirtaTransport.pid"))));

    client = startAsTestUser(inst, QStringLiteral("securityclient"),
                             {QStringLiteral("daemonControl"), QStringLiteral("nirtaTransport"), QStringLiteral("stop")});
    QVERIFY(client->waitForFinished(20000));
    QCOMPARE(QString::fromUtf8(client->readAllStandardOutput()).trimmed(), QStringLiteral("RESULT:"));
    QVERIFY(transportLog.waitForLog(QStringLiteral("Плановое завершение транспорта")));
    QVERIFY(!QFile::exists(inst.path(QStringLiteral("data/nirtaTransport.pid"))));
}

QStringList TestDaemonProcesses::runScript(const TestInstallation &inst, const QStringList &requests, int ms)
{
    QProcess *client = startAsTestUser(inst, QStringLiteral("securityclient"), {QStringLiteral("script")});
    // Marker lines instead of output, so the caller's size or content comparison fails and shows
    // why.
    if (!client->waitForStarted(10000))
        return {QStringLiteral("<not started>")};
    // One request per line with a closing newline, so the last request is a complete line too.
    // Closing the write channel gives the client end of input; without it waitForFinished would
    // wait for more requests until the time limit.
    client->write((requests.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    client->closeWriteChannel();
    if (!client->waitForFinished(ms))
        return {QStringLiteral("<timed out>")};
    QStringList lines = QString::fromUtf8(client->readAllStandardOutput()).split(QLatin1Char('\n'));
    // split leaves an empty string after the final newline. For example "OK\nOK\n" splits into
    // three pieces and two remain, one per request.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QStringList TestDaemonProcesses::worldWritable(const QString &root)
{
    QStringList found;
    // Hidden and System include dot files, sockets and other special files; NoDotAndDotDot keeps .
    // and .. out, since they would repeat directories already listed.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    // QDirIterator does not return its starting directory, so root is checked explicitly.
    QStringList paths{root};
    while (it.hasNext())
        paths << it.next();
    for (const QString &path : qAsConst(paths)) {
        struct stat st{};
        // lstat judges a link as itself; links are skipped because on Linux their own mode always
        // shows 0777. Only the permission bits are printed in octal, so a sticky, world-writable
        // directory shows as 1777.
        if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISLNK(st.st_mode) && (st.st_mode & S_IWOTH))
            found << QStringLiteral("%1 %2").arg(st.st_mode & 07777, 0, 8).arg(path);
    }
    return found;
}

void TestDaemonProcesses::requestTableForUnprivilegedClient()
{
    TestInstallation inst;
    prepare(inst);
    // Level 0 may be entered by the test user, level 3 only by root.
    for (const char *dir : {"data/0/messages/input/00000001", "data/0/messages/input/00000002", "data/0/tasks/toInterface",
                            "data/3/messages/input/00000001", "settings"})
        QVERIFY(QDir().mkpath(inst.path(QLatin1String(dir))));
    // data/0 is root-owned but readable and traversable by all: the test user may enter this level
    // but not write it, so writes there need the daemon.
    QVERIFY(QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("a+rX,go-w"), inst.path(QStringLiteral("data/0"))}) == 0);
    // Root-owned with mode 0700: the test user cannot even traverse data/3.
    QVERIFY(QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("0700"), inst.path(QStringLiteral("data/3"))}) == 0);
    QFile task(inst.path(QStringLiteral("data/0/tasks/toInterface/00000001.task")));
    QVERIFY(task.open(QIODevice::WriteOnly));
    task.close();
    QFile book(inst.path(QStringLiteral("settings/abonents.conf")));
    QVERIFY(book.open(QIODevice::WriteOnly));
    book.close();
    // Created by the root test process; QTemporaryDir uses owner-only permissions, so nirtatest
    // cannot write below it.
    QTemporaryDir rootOnly;
    DaemonProcess security(inst, QStringLiteral("nirta-securityd"));
    QVERIFY(security.start());

    // One scripted request and its expected reply: a literal OK, or a fragment that the refusal
    // line must contain.
    struct Row
    {
        QString request;
        QString expected; // "OK" or a part of the refusal
    };
    // The daemon gets absolute paths; b is the installation root with any relative form resolved.
    const QString b = QDir(inst.root()).absolutePath();
    // Requests are tab-separated: a command, then a path or level, then for writeFile the content.
    const QList<Row> rows = {
        {QStringLiteral("writeFile\t%1/settings/abonents.conf\tbook").arg(b), QStringLiteral("OK")},
        {QStringLiteral("writeFile\t%1/data/0/messages/input/00000001/message.states\tviewed").arg(b), QStringLiteral("OK")},
        {QStringLiteral("removeFile\t%1/data/0/tasks/toInterface/00000001.task").arg(b), QStringLiteral("OK")},
        {QStringLiteral("removeDir\t%1/data/0/messages/input/00000002").arg(b), QStringLiteral("OK")},
        {QStringLiteral("journal\t0"), QStringLiteral("OK")},
        {QStringLiteral("writeFile\t%1/data/3/messages/input/00000001/message.states\tx").arg(b),
         QStringLiteral("нет доступа к уровню секретности 3")},
        {QStringLiteral("removeDir\t%1/data/3/messages/input/00000001").arg(b), QStringLiteral("нет доступа к уровню секретности 3")},
        {QStringLiteral("journal\t3"), QStringLiteral("нет доступа к уровню секретности 3")},
        {QStringLiteral("removeDir\t%1/data/3/messages").arg(b), QStringLiteral("не разрешено")},
        {QStringLiteral("removeDir\t%1/data/0").arg(b), QStringLiteral("не разрешено")},
        {QStringLiteral("removeFile\t%1/settings/abonents.conf").arg(b), QStringLiteral("не разрешено")},
        {QStringLiteral("writeFile\t%1/settings/settings.ini\tx").arg(b), QStringLiteral("не разрешена")},
        {QStringLiteral("writeFile\t%1/bin/nirta-securityd\tx").arg(b), QStringLiteral("каталога программы запрещено")},
        {QStringLiteral("writeFile\t/etc/nirta-test-escape\tx"), QStringLiteral("вне каталога установки")},
        {QStringLiteral("daemonControl\tother"), QStringLiteral("Управление демоном 'other' не разрешено")},
        {QStringLiteral("exportLogs\t%1/export").arg(rootOnly.path()), QStringLiteral("нет права записи")},
    };
    QStringList requests;
    for (const Row &row : rows)
        requests << row.request;
    const QStringList results = runScript(inst, requests);
    // Replies are matched to requests by position, so a lost or extra line would misalign every
    // later row; the size check catches that first.
    QCOMPARE(results.size(), rows.size());
    for (int i = 0; i < rows.size(); ++i) {
        // A success must be exactly OK, while a refusal only has to contain its fragment, since
        // the full text also carries the path.
        if (rows.at(i).expected == QLatin1String("OK"))
            QVERIFY2(results.at(i) == QLatin1String("OK"), qPrintable(rows.at(i).request + QStringLiteral(" -> ") + results.at(i)));
        else
            QVERIFY2(results.at(i).contains(rows.at(i).expected), qPrintable(rows.at(i).request + QStringLiteral(" -> ") + results.at(i)));
    }
    // The refused level-3 requests left no trace: the directory still stands and nothing was
    // written into it.
    QVERIFY(QFileInfo::exists(inst.path(QStringLiteral("data/3/messages/input/00000001"))));
    QVERIFY(!QFileInfo::exists(inst.path(QStringLiteral("data/3/messages/input/00000001/message.states"))));
    // journal 3 was refused, so no journal database appeared in the level-3 directory.
    QVERIFY(!QFileInfo::exists(inst.path(QStringLiteral("data/3/journals_2.2.db"))));
    // removeFile on abonents.conf was refused, so the address book written by the first row is
    // still there.
    QVERIFY(QFileInfo::exists(inst.path(QStringLiteral("settings/abonents.conf"))));
    QVERIFY(!QFileInfo::exists(inst.path(QStringLiteral("data/0/messages/input/00000002"))));
    QVERIFY(!QFileInfo::exists(QStringLiteral("/etc/nirta-test-escape")));
    QVERIFY(!QFileInfo::exists(rootOnly.filePath(QStringLiteral("export"))));
}

void TestDaemonProcesses::stationWideNeedsTheOperatorsGroup()
{
    TestInstallation inst;
    prepare(inst);
    // data/3/log and the top-level log directory hold files that only a station-wide export may
    // include.
    for (const char *dir : {"data/1/messages/input/00000001", "data/1/log", "data/3/log", "log"})
        QVERIFY(QDir().mkpath(inst.path(QLatin1String(dir))));
    for (const char *file : {"data/1/log/mine.log", "data/3/log/secret.log", "log/nirta-transportd_2026.01.01.log",
                             "settings/abonents.conf"}) {
        QFile f(inst.path(QLatin1String(file)));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("a log line\r\n");
    }
    // The files above were created by root, so data/1 is handed to the test user again.
    QVERIFY(QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("nirtatest"), inst.path(QStringLiteral("data/1"))}) == 0);
    QVERIFY(QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("0700"), inst.path(QStringLiteral("data/3"))}) == 0);
    QTemporaryDir out;
    // out belongs to the test user so that the export the client writes itself can create its
    // archive there.
    QVERIFY(QProcess::execute(QStringLiteral("chown"), {QStringLiteral("nirtatest"), out.path()}) == 0);
    DaemonProcess security(inst, QStringLiteral("nirta-securityd"));
    QVERIFY(security.start());
    const QString b = QDir(inst.root()).absolutePath();
    const QString notMember = QStringLiteral("не входит в группу операторов станции");
    // Unpacks an archive with CLogsExport::import into out/unpacked_<archive name> and returns the
    // file paths relative to that directory, for example data/1/log/mine.log.
    const auto entries = [&](const QString &archive) {
        CLogsExport reader;
        const QString target = out.filePath(QStringLiteral("unpacked_") + QFileInfo(archive).fileName());
        reader.import(archive, QDir(target));
        QStringList names;
        QDirIterator it(target, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            names << QDir(target).relativeFilePath(it.next());
        return names;
    };

    // Outside the group that owns settings/, the user keeps its own level and nothing else.
    QVERIFY(QProcess::execute(QStringLiteral("chgrp"), {QStringLiteral("root"), inst.path(QStringLiteral("settings"))}) == 0);
    QStringList results = runScript(inst, {QStringLiteral("writeFile\t%1/settings/abonents.conf\tbook").arg(b),
                                           QStringLiteral("writeFile\t%1/settings/generalSettings.ini\tx").arg(b),
                                           QStringLiteral("daemonControl\tnirtaTransport"),
                                           QStringLiteral("writeFile\t%1/data/1/messages/input/00000001/message.states\tviewed").arg(b),
                                           QStringLiteral("exportLogs\t%1/outsider").arg(out.path())});
    // The first three requests need group membership. The last two only touch the user's own level
    // and its own export, so they must still succeed.
    QCOMPARE(results.size(), 5);
    for (int i = 0; i < 3; ++i)
        QVERIFY2(results.at(i).contains(notMember), qPrintable(results.at(i)));
    QCOMPARE(results.mid(3), (QStringList{QStringLiteral("OK"), QStringLiteral("OK")}));
    QFile book(inst.path(QStringLiteral("settings/abonents.conf")));
    QVERIFY(book.open(QIODevice::ReadOnly));
    // The refused write left the address book exactly as created, CR LF included.
    QCOMPARE(book.readAll(), QByteArray("a log line\r\n"));
    QStringList names = entries(out.filePath(QStringLiteral("outsider")));
    QVERIFY2(names.contains(QStringLiteral("data/1/log/mine.log")), qPrintable(names.join(QLatin1Char(' '))));
    // Written by the interface itself, the export names the level it could not read.
    results = runScript(inst, {QStringLiteral("exportLogsHere\t%1/own").arg(out.path())});
    QCOMPARE(results.size(), 1);
    // data/3 is 0700 and root-owned, so the interface's own export has to report that level by
    // name with its path.
    QVERIFY2(results.first().contains(QStringLiteral("Логи уровня секретности 3 не выгружены: нет доступа к каталогу '%1/data/3'").arg(b)),
             qPrintable(results.first()));
    // Level 1 is readable by the user, so the report must not name it among the levels left out.
    QVERIFY2(!results.first().contains(QStringLiteral("уровня секретности 1")), qPrintable(results.first()));
    QVERIFY(entries(out.filePath(QStringLiteral("own"))).contains(QStringLiteral("data/1/log/mine.log")));
    // The outsider's export from the daemon contains only what belongs to the user's level: no
    // level 3, no settings, no daemon logs.
    for (const QString &name : qAsConst(names))
        QVERIFY2(!name.startsWith(QLatin1String("data/3")) && !name.startsWith(QLatin1String("settings"))
                     && !name.startsWith(QLatin1String("log/")),
                 qPrintable(name));

    // A member of that group also gets the station's settings and the daemons' logs.
    QVERIFY(QProcess::execute(QStringLiteral("chgrp"), {QStringLiteral("nirtatest"), inst.path(QStringLiteral("settings"))}) == 0);
    results = runScript(inst, {QStringLiteral("writeFile\t%1/settings/abonents.conf\tbook").arg(b),
                               QStringLiteral("exportLogs\t%1/member").arg(out.path())});
    // Once in the group, both the settings write and a full export succeed.
    QCOMPARE(results, (QStringList{QStringLiteral("OK"), QStringLiteral("OK")}));
    names = entries(out.filePath(QStringLiteral("member")));
    QVERIFY2(names.contains(QStringLiteral("settings/abonents.conf")), qPrintable(names.join(QLatin1Char(' '))));
    QVERIFY2(names.contains(QStringLiteral("log/nirta-transportd_2026.01.01.log")), qPrintable(names.join(QLatin1Char(' '))));
    // Even a group member's export never reaches into a level the user cannot enter.
    for (const QString &name : qAsConst(names))
        QVERIFY2(!name.startsWith(QLatin1String("data/3")), qPrintable(name));
}

// An operator deletes the old logs of every level it may enter: its own directly, another
// level's through the daemon, and a level it cannot enter not at all.
void TestDaemonProcesses::oldLogsGoThroughTheDaemonWhereTheyMust()
{
    TestInstallation inst;
    prepare(inst);
    // Forty days back, older than the 30-day limit passed to cleanLogs below.
    const QDateTime old = QDateTime::currentDateTime().addDays(-40);
    const QStringList files{"data/1/log/own.log", "data/0/log/lower.log", "data/0/log/recent.log", "data/0/log/notes.txt",
                            "data/3/log/secret.log"};
    for (const QString &name : files) {
        QFile f(inst.path(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("a log line\r\n");
        f.flush();
        // recent.log keeps its current modification time and so stays younger than the limit.
        if (name != QLatin1String("data/0/log/recent.log"))
            QVERIFY(f.setFileTime(old, QFileDevice::FileModificationTime));
    }
    // Re-run because the files above were created by root; data/1 belongs to the test user again.
    QVERIFY(QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("nirtatest"), inst.path(QStringLiteral("data/1"))}) == 0);
    QVERIFY(QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("0700"), inst.path(QStringLiteral("data/3"))}) == 0);
    DaemonProcess security(inst, QStringLiteral("nirta-securityd"));
    QVERIFY(security.start());
    // The reply must be exactly "OK 2", and two files are expected to vanish: own.log and
    // lower.log. notes.txt is old but not a .log file, recent.log is new, and secret.log lies in a
    // level the user cannot enter.
    QCOMPARE(runScript(inst, {QStringLiteral("cleanLogs\t30")}), QStringList{QStringLiteral("OK 2")});
    QVERIFY(!QFileInfo::exists(inst.path(QStringLiteral("data/1/log/own.log"))));
    QVERIFY(!QFileInfo::exists(inst.path(QStringLiteral("data/0/log/lower.log"))));
    for (const char *kept : {"data/0/log/recent.log", "data/0/log/notes.txt", "data/3/log/secret.log"})
        QVERIFY2(QFileInfo::exists(inst.path(QLatin1String(kept))), kept);
}

void TestDaemonProcesses::swapRaceNeverActsOutside()
{
    TestInstallation inst;
    prepare(inst);
    // The test user owns level 1 and so may swap its directories for links at any moment;
    // the targets lie in a directory only root may write.
    QTemporaryDir outside;
    // outside is root-owned with owner-only access, and sub gives a second target one level down.
    QVERIFY(QDir().mkpath(outside.filePath(QStringLiteral("sub"))));
    for (const char *name : {"victim", "sub/keep"}) {
        QFile f(outside.filePath(QLatin1String(name)));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("untouched");
    }
    const QString input = inst.path(QStringLiteral("data/1/messages/input"));
    const QString transit = inst.path(QStringLiteral("data/1/messages/transit"));
    QVERIFY(QDir().mkpath(input + QStringLiteral("/00000001")));
    QVERIFY(QDir().mkpath(transit));
    // data/1 and everything in it, including messages/input and transit, become the test user's,
    // the one account that could swap these entries.
    QVERIFY(QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("nirtatest"), inst.path(QStringLiteral("data/1"))}) == 0);
    DaemonProcess security(inst, QStringLiteral("nirta-securityd"));
    QVERIFY(security.start());

    // Shared between the test thread and the swapper: stop ends the loop, swaps counts completed
    // rounds for the report below.
    std::atomic<bool> stop{false};
    std::atomic<int> swaps{0};
    // Each round replaces the message directory 00000001 with a link to outside, transit/00000005
    // with a link to outside/sub, and the level's journal database with a link to victim. It then
    // waits, restores all three and waits again, so requests meet both states.
    QThread *swapper = QThread::create([&] {
        const QByteArray message = QFile::encodeName(input + QStringLiteral("/00000001"));
        const QByteArray held = QFile::encodeName(input + QStringLiteral("/held"));
        const QByteArray doomed = QFile::encodeName(transit + QStringLiteral("/00000005"));
        const QByteArray target = QFile::encodeName(outside.path());
        const QByteArray subTarget = QFile::encodeName(outside.filePath(QStringLiteral("sub")));
        const QByteArray journal = QFile::encodeName(inst.path(QStringLiteral("data/1/journals_2.2.db")));
        const QByteArray heldJournal = journal + ".held";
        const QByteArray victim = QFile::encodeName(outside.filePath(QStringLiteral("victim")));
        // Return values are ignored: an entry may already be gone or present, and the next
        // half-round repairs it.
        while (!stop.load()) {
            ::rename(message.constData(), held.constData());
            ::symlink(target.constData(), message.constData());
            ::rmdir(doomed.constData());
            ::symlink(subTarget.constData(), doomed.constData());
            ::rename(journal.constData(), heldJournal.constData());
            ::symlink(victim.constData(), journal.constData());
            // 200 µs with the links in place, then 200 µs with the real entries back.
            QThread::usleep(200);
            ::unlink(message.constData());
            ::rename(held.constData(), message.constData());
            ::unlink(doomed.constData());
            ::mkdir(doomed.constData(), 0755);
            ::unlink(journal.constData());
            ::rename(heldJournal.constData(), journal.constData());
            QThread::usleep(200);
            ++swaps;
        }
    });
    swapper->start();
    QStringList requests;
    // 400 rounds of three requests, plus a journal request on every fourth round: 1200 + 100 =
    // 1300 requests.
    for (int i = 0; i < 400; ++i) {
        requests << QStringLiteral("writeFile\t%1/00000001/message.states\tround %2").arg(input).arg(i)
                 << QStringLiteral("removeFile\t%1/00000001/message.states").arg(input)
                 << QStringLiteral("removeDir\t%1/00000005").arg(transit);
        if (i % 4 == 0)
            requests << QStringLiteral("journal\t1");
    }
    // 170 s, more than runScript's 120 s default, for the 1300 requests made while the swaps run.
    const QStringList results = runScript(inst, requests, 170000);
    // The swapper stops only after every reply has arrived, so the swaps cover the whole run.
    stop.store(true);
    QVERIFY(swapper->wait(10000));
    delete swapper;
    // One reply per request; a short list would mean the client stopped early or hit the time
    // limit.
    QCOMPARE(results.size(), requests.size());
    int journalsWritten = 0;
    for (int i = 0; i < requests.size(); ++i) {
        if (requests.at(i).startsWith(QLatin1String("journal")) && results.at(i) == QLatin1String("OK"))
            ++journalsWritten;
    }
    // For information only: shows how many swaps happened and how many requests got through
    // despite them.
    qInfo("%d swaps, %lld of %d requests succeeded, %d journal records among them", swaps.load(),
          static_cast<long long>(results.count(QStringLiteral("OK"))), int(requests.size()), journalsWritten);
    // Some requests landed inside and some failed, but nothing outside changed.
    QVERIFY(results.contains(QStringLiteral("OK")));
    // outside must hold exactly sub and victim: nothing created, removed or turned into a link.
    QCOMPARE(QDir(outside.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             (QStringList{QStringLiteral("sub"), QStringLiteral("victim")}));
    QCOMPARE(QDir(outside.filePath(QStringLiteral("sub"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("keep")});
    // Both files still hold their original bytes, so no write went through the links.
    for (const char *name : {"victim", "sub/keep"}) {
        QFile f(outside.filePath(QLatin1String(name)));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("untouched"));
    }
}

void TestDaemonProcesses::nothingWorldWritableAfterRun()
{
    TestInstallation inst;
    prepare(inst);
    // The levels may be passed through but not listed: the walks must still get through.
    QVERIFY(QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("0711"), inst.path(QStringLiteral("data"))}) == 0);
    // umask returns the old mask so that it can be restored right after the daemons are started.
    const mode_t previous = ::umask(0); // the most permissive start a program can get
    DaemonProcess security(inst, QStringLiteral("nirta-securityd"));
    DaemonProcess transport(inst, QStringLiteral("nirta-transportd"));
    // && skips the transport when the security daemon fails to start.
    const bool started = security.start() && transport.start();
    ::umask(previous);
    // Checked only after the umask is restored, so a failing start does not leave the test process
    // with mask 0.
    QVERIFY(started);
    QProcess *ui = startAsTestUser(inst, QStringLiteral("nirta"), {});
    QVERIFY(ui->waitForStarted());
    QVERIFY2(DaemonProcess::waitFor([&] { return interfaceLog(inst).contains(QStringLiteral("Установлено соединение с транспортом")); }, 30000),
             qPrintable(QString::fromUtf8(ui->readAllStandardError()).right(2000)));
    // A whole message: the interface, loading its messages meanwhile, removes a message
    // directory without its message file.
    QVERIFY(QDir().mkpath(inst.path(QStringLiteral("data/0/messages/input/00000001"))));
    {
        // A minimal incoming message, sender and one receiver, written as message.info so that the
        // directory is a complete message.
        CNirtaMessage message;
        // The id is made from the current time.
        message.id = CMessage::newId(QDateTime::currentDateTime());
        message.sender = MessageAbonent(QStringLiteral("Пост-2"));
        message.receivers << MessageAbonent(QStringLiteral("Пост-1"));
        QFile info(inst.path(QStringLiteral("data/0/messages/input/00000001/message.info")));
        QVERIFY(info.open(QIODevice::WriteOnly));
        // A write of zero bytes or -1 fails here, so the message file is never left empty.
        QVERIFY(info.write(message.toFileData()) > 0);
    }
    const QString b = QDir(inst.root()).absolutePath();
    // The second and third paths point into directories that prepare never created.
    const QStringList results = runScript(inst, {QStringLiteral("writeFile\t%1/data/0/messages/input/00000001/message.states\tx").arg(b),
                                                 QStringLiteral("writeFile\t%1/data/0/tasks/toTransport/00000001.task\tx").arg(b),
                                                 QStringLiteral("writeFile\t%1/settings/sounds/ring.mp3\tx").arg(b),
                                                 QStringLiteral("journal\t0")});
    // All four must succeed, so that the scan below covers files the daemon actually created.
    QCOMPARE(results, (QStringList{QStringLiteral("OK"), QStringLiteral("OK"), QStringLiteral("OK"), QStringLiteral("OK")}));
    ui->terminate();
    QVERIFY(ui->waitForFinished(10000));
    // Both daemons are stopped before the scan so that nothing they write later escapes it.
    QVERIFY(security.terminate());
    QVERIFY(transport.terminate());
    // bin, settings and data must hold no world-writable entry, although the daemons started with
    // umask 0 and the data directory with mode 0711.
    for (const char *dir : {"bin", "settings", "data"})
        QCOMPARE(worldWritable(inst.path(QLatin1String(dir))), QStringList());
    // The daemons' own logs and the interface's journals are there to be looked at.
    QVERIFY(QFileInfo::exists(inst.path(QStringLiteral("data/0/journals_2.2.db"))));
    // The top-level log directory holds at least one daemon log after the run.
    QVERIFY(!QDir(inst.path(QStringLiteral("log"))).entryList(QDir::Files).isEmpty());
}

void TestDaemonProcesses::interfaceLeavesLinkedDirectoriesAlone()
{
    TestInstallation inst;
    prepare(inst);
    // Directories the test user could empty itself, so a followed link would show.
    QTemporaryDir outside;
    QVERIFY(QDir().mkpath(outside.filePath(QStringLiteral("linked/deep"))));
    QVERIFY(QDir().mkpath(outside.filePath(QStringLiteral("escaped"))));
    for (const char *name : {"linked/a", "linked/deep/b", "escaped/c"}) {
        QFile f(outside.filePath(QLatin1String(name)));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("kept");
    }
    // The test user owns outside, so it could delete these files itself; the directory's mode is
    // then set explicitly.
    QVERIFY(QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("nirtatest"), outside.path()}) == 0);
    QVERIFY(QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("0755"), outside.path()}) == 0);
    const QString input = inst.path(QStringLiteral("data/1/messages/input"));
    // 00000078 is a real message directory, with no message file and a link named escape inside.
    QVERIFY(QDir().mkpath(input + QStringLiteral("/00000078")));
    // 00000077 is not a directory at all but a link to outside/linked.
    QVERIFY(QFile::link(outside.filePath(QStringLiteral("linked")), input + QStringLiteral("/00000077")));
    QVERIFY(QFile::link(outside.filePath(QStringLiteral("escaped")), input + QStringLiteral("/00000078/escape")));
    // -h changes the links themselves rather than their targets, and recursive chown does not
    // follow links by default, so outside keeps the owner it was just given.
    QVERIFY(QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-hR"), QStringLiteral("nirtatest"), inst.path(QStringLiteral("data/1"))}) == 0);

    DaemonProcess security(inst, QStringLiteral("nirta-securityd"));
    QVERIFY(security.start());
    QProcess *ui = startAsTestUser(inst, QStringLiteral("nirta"), {});
    QVERIFY(ui->waitForStarted());
    // The interface is expected to delete the broken 00000078 on its own within 30 s; on failure
    // the end of its log goes into the message.
    QVERIFY2(DaemonProcess::waitFor([&] { return !QFileInfo::exists(input + QStringLiteral("/00000078")); }, 30000),
             qPrintable(interfaceLog(inst).right(3000)));
    // The interface logs that the link is skipped.
    QVERIFY(DaemonProcess::waitFor([&] { return interfaceLog(inst).contains(QStringLiteral("является символьной ссылкой и пропускается")); }, 10000));
    ui->terminate();
    QVERIFY(ui->waitForFinished(10000));
    // The broken message directory went with the link inside it; the linked tree entry and
    // everything both links pointed to stay.
    QVERIFY(QFileInfo(input + QStringLiteral("/00000077")).isSymLink());
    // Every file under both link targets survived, so neither link was followed during the
    // deletion.
    for (const char *name : {"linked/a", "linked/deep/b", "escaped/c"})
        QVERIFY2(QFileInfo::exists(outside.filePath(QLatin1String(name))), name);
}

// Builds a main() with a QCoreApplication, no GUI, that runs every private slot in declaration
// order.
QTEST_GUILESS_MAIN(TestDaemonProcesses)
#include "tst_daemonprocesses.moc"
