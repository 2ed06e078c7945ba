/*
 * Runs the nirta program as a child process inside a fresh TestInstallation and checks how a start
 * ends: exit code, log lines, stderr text, rewritten settings and the journal database. Each test
 * prepares the installation, picks a NIRTA_MESSAGEBOX_ANSWER value in the environment, starts the
 * process and polls the level-0 log with waitFor until a known line appears before it acts or
 * checks. logOf rereads every log file on each call, so a polled condition sees lines written
 * after polling began. The test that needs root and the nirtatest user skips itself when either is
 * missing.
 */
#include "tests/support/testinstallation.h"

#include <QtTest>
#include <csignal>
#include <QSqlQuery>
#include <QSqlDatabase>

#include <functional>
#include <signal.h>
#include <unistd.h>

// Exit codes and hand-over of a real interface process.
class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void emergencyPatchRunsInstead();
    void emergencyPatchThatIsItselfIsIgnored();
    void secondStartHandsOverAndEnds64();
    void noWritableDataDirectoryEnds128();
    void secrecyChangeWhileRunningEnds255();
    void garbageSettingsDoNotStopTheStart();
    void endOfSessionIsANormalClose_data();
    void endOfSessionIsANormalClose();

private:
    static void prepare(TestInstallation &inst);
    static bool waitFor(const std::function<bool()> &condition, int ms);
    static QString logOf(const TestInstallation &inst);
};

// QVERIFY inside this void helper returns only from the helper, so a failed check is recorded but
// the calling test still goes on to start the program.
void TestStartup::prepare(TestInstallation &inst)
{
    QVERIFY(inst.isValid());
    inst.installExecutable(QStringLiteral("nirta"));
    inst.writeFreePorts();
}

// Runs the event loop in 50 ms steps until the condition holds or the time is up; for example,
// 5000 ms gives about 100 polls.
bool TestStartup::waitFor(const std::function<bool()> &condition, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        if (condition())
            return true;
        // qWait keeps events processed, so a running QProcess keeps collecting the child's output
        // while the test waits.
        QTest::qWait(50);
    }
    // One last check after the deadline, so a condition that became true during the final wait
    // still counts.
    return condition();
}

// Joins every nirta_*.log file at level 0 in listing order and skips files it cannot open; with no
// log directory the result is empty, so contains() checks stay false until the program has logged.
QString TestStartup::logOf(const TestInstallation &inst)
{
    QString text;
    const QDir dir(inst.path(QStringLiteral("data/0/log")));
    for (const QString &name : dir.entryList({QStringLiteral("nirta_*.log")}, QDir::Files)) {
        QFile f(dir.absoluteFilePath(name));
        if (f.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(f.readAll());
    }
    return text;
}

// A shell script at emergecyPatch/nirta writes its argument count to a marker file; the program,
// started with one file argument, must end with code 13 and leave the script to run without
// arguments.
void TestStartup::emergencyPatchRunsInstead()
{
    TestInstallation inst;
    prepare(inst);
    QDir(inst.root()).mkpath(QStringLiteral("emergecyPatch"));
    const QString patch = inst.path(QStringLiteral("emergecyPatch/nirta"));
    const QString marker = inst.path(QStringLiteral("patch-ran"));
    QFile script(patch);
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write(QStringLiteral("#!/bin/sh\necho \"$#\" > '%1'\n").arg(marker).toUtf8());
    script.close();
    script.setPermissions(QFileDevice::Permissions(0x7755));

    QProcess process;
    process.setProcessEnvironment(inst.environment());
    process.start(inst.path(QStringLiteral("bin/nirta")), {QStringLiteral("/some/file")});
    QVERIFY(process.waitForFinished(20000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 13);
    // The script can still be running after the program has ended, so the marker is polled rather
    // than checked once.
    QVERIFY(waitFor([&] { return QFile::exists(marker); }, 5000));
    QFile ran(marker);
    QVERIFY(ran.open(QIODevice::ReadOnly));
    QCOMPARE(ran.readAll().trimmed(), QByteArray("0")); // started without arguments
    QVERIFY(logOf(inst).contains(QStringLiteral("Запуск экстренного патча вместо себя")));
}

// The copy is started from inside the patch directory and must come up as the application and keep
// running rather than hand over to itself.
void TestStartup::emergencyPatchThatIsItselfIsIgnored()
{
    // The program started from the patch directory is the patch itself.
    TestInstallation inst;
    QVERIFY(inst.isValid());
    QDir(inst.root()).mkpath(QStringLiteral("emergecyPatch"));
    const QString self = inst.path(QStringLiteral("emergecyPatch/nirta"));
    QVERIFY(QFile::copy(TestInstallation::buildBinDir() + QStringLiteral("/nirta"), self));
    QFile(self).setPermissions(QFileDevice::Permissions(0x7755));
    inst.writeFreePorts();

    QProcess process;
    process.setProcessEnvironment(inst.environment());
    process.start(self, QStringList());
    QVERIFY(process.waitForStarted());
    QVERIFY2(waitFor([&] { return logOf(inst).contains(QStringLiteral("Запуск приложения.")); }, 20000),
             qPrintable(QString::fromUtf8(process.readAllStandardError())));
    QCOMPARE(process.state(), QProcess::Running);
    process.terminate();
    QVERIFY(process.waitForFinished(10000));
}

// The file name has Cyrillic letters and spaces, so the check that the running copy logs exactly
// this path shows the path crossed the hand-over whole.
void TestStartup::secondStartHandsOverAndEnds64()
{
    TestInstallation inst;
    prepare(inst);
    const QString file = inst.path(QStringLiteral("документ с пробелами.txt"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();

    QProcess first;
    QProcessEnvironment env = inst.environment();
    // Both processes get the same environment, so the second start reaches the first through the
    // same installation.
    env.insert(QStringLiteral("NIRTA_MESSAGEBOX_ANSWER"), QStringLiteral("default"));
    first.setProcessEnvironment(env);
    first.start(inst.path(QStringLiteral("bin/nirta")), QStringList());
    QVERIFY(first.waitForStarted());
    QVERIFY2(waitFor([&] { return logOf(inst).contains(QStringLiteral("Запуск приложения.")); }, 20000),
             qPrintable(QString::fromUtf8(first.readAllStandardError())));
    QTest::qWait(300); // the event loop and the guard's server are up

    QProcess second;
    second.setProcessEnvironment(env);
    second.start(inst.path(QStringLiteral("bin/nirta")), {file});
    QVERIFY(second.waitForFinished(20000));
    // 64 is the code of a start that hands its file to the copy already running.
    QCOMPARE(second.exitCode(), 64);

    // The running copy got exactly the file.
    const QString expected = QStringLiteral("Отправка через контекстное меню '%1'").arg(file);
    // On failure the last 2000 characters of the log are printed.
    QVERIFY2(waitFor([&] { return logOf(inst).contains(expected); }, 10000), qPrintable(logOf(inst).right(2000)));
    // Taking the hand-over must not stop the first copy.
    QCOMPARE(first.state(), QProcess::Running);
    first.terminate();
    QVERIFY(first.waitForFinished(10000));
    // An absent style key is written with its default.
    QCOMPARE(inst.readIni(QStringLiteral("settings.ini"), QStringLiteral("Details/applicationStyle")).toString(),
             QStringLiteral("Fusion"));
}

// A 1000 ms check interval makes the secrecy change noticed soon, and an unknown style name checks
// that a bad style is logged without stopping the start.
void TestStartup::secrecyChangeWhileRunningEnds255()
{
    TestInstallation inst;
    prepare(inst);
    inst.writeIni(QStringLiteral("settings.ini"), {{QStringLiteral("Details/secrecyChangeCheckInterval"), 1000},
                                                   {QStringLiteral("Details/applicationStyle"), QStringLiteral("NoSuchStyle")}});
    QProcess process;
    QProcessEnvironment env = inst.environment();
    env.insert(QStringLiteral("NIRTA_MESSAGEBOX_ANSWER"), QStringLiteral("ok"));
    process.setProcessEnvironment(env);
    process.start(inst.path(QStringLiteral("bin/nirta")), QStringList());
    QVERIFY(process.waitForStarted());
    QVERIFY(waitFor([&] { return logOf(inst).contains(QStringLiteral("Запуск приложения.")); }, 20000));
    QVERIFY(logOf(inst).contains(QStringLiteral("Не удалось найти стиль 'NoSuchStyle', доступные стили: '")));
    // The crash marker is the last thing start-up writes on level 0.
    QVERIFY(waitFor([&] { return !QDir(inst.path(QStringLiteral("data/0"))).entryList({QStringLiteral(".crushCheck_*")}, QDir::Files | QDir::Hidden).isEmpty(); }, 20000));
    // Either form is accepted, so Fusion may sit anywhere in the "; "-joined list of styles as
    // long as the list has another entry too.
    QVERIFY(logOf(inst).contains(QStringLiteral("; Fusion")) || logOf(inst).contains(QStringLiteral("Fusion; ")));

    // Level 0 stops being writable for this user while the program runs.
    QVERIFY(QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"),
                                                     QStringLiteral("mv '%1' '%1.away' && : > '%1'").arg(inst.path(QStringLiteral("data/0")))}) == 0);
    // data/0 has just been moved away and an empty file put in its place, and the program must
    // notice this on its own and finish within 20 seconds.
    QVERIFY(process.waitForFinished(20000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 255);
    const QString err = QString::fromUtf8(process.readAllStandardError());
    // Lines starting with MESSAGEBOX are gathered only to be printed if the check below fails.
    QStringList boxes;
    for (const QString &line : err.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("MESSAGEBOX")))
            boxes << line;
    }
    QVERIFY2(err.contains(QStringLiteral("[Критическая ошибка] Зафиксировано изменение текущего уровня секретности с '0' на '1'")),
             qPrintable(boxes.join(QLatin1Char('\n'))));
}

void TestStartup::endOfSessionIsANormalClose_data()
{
    // Each row sends one signal to the running program.
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

// A logout ends the program as a close does: the close is journalled, the crash marker goes,
// and the next start reports nothing unexpected.
void TestStartup::endOfSessionIsANormalClose()
{
    QFETCH(int, signal);
    TestInstallation inst;
    prepare(inst);
    // Even with a confirmation of the close asked for.
    inst.writeIni(QStringLiteral("generalSettings.ini"), {{QStringLiteral("closeConfirmation"), true}});
    // The marker files start with a dot, so QDir::Hidden is needed to list them.
    const auto marker = [&inst] {
        return QDir(inst.path(QStringLiteral("data/0"))).entryList({QStringLiteral(".crushCheck_*")}, QDir::Files | QDir::Hidden);
    };
    QProcessEnvironment env = inst.environment();
    env.insert(QStringLiteral("NIRTA_MESSAGEBOX_ANSWER"), QStringLiteral("no"));
    // Two runs in one installation: if the first left its marker, the second start would log an
    // unexpected end, which the check after the loop rules out.
    for (int run = 0; run < 2; ++run) {
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(inst.path(QStringLiteral("bin/nirta")), QStringList());
        QVERIFY(process.waitForStarted());
        // The signal is sent only once the marker exists, so start-up has finished and a close is
        // something to journal.
        QVERIFY(waitFor([&] { return !marker().isEmpty(); }, 20000));
        // kill is used instead of QProcess::terminate, which always sends SIGTERM on Unix, so the
        // SIGHUP row can send its own signal.
        QCOMPARE(::kill(pid_t(process.processId()), signal), 0);
        QVERIFY(process.waitForFinished(20000));
        // A normal exit with code 0 shows the signal was handled as a close, not as death by
        // signal.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        // A normal close removes the crash marker.
        QVERIFY(marker().isEmpty());
        const QString err = QString::fromUtf8(process.readAllStandardError());
        QVERIFY2(!err.contains(QStringLiteral("Вы действительно хотите закрыть")), qPrintable(err));
    }
    QVERIFY(logOf(inst).contains(QStringLiteral("Получен сигнал завершения сеанса")));
    QVERIFY(!logOf(inst).contains(QStringLiteral("Обнаружено неожиданное завершение программы")));
    // A named connection keeps the default one untouched and lets it be removed at the end.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("endOfSession"));
    db.setDatabaseName(inst.path(QStringLiteral("data/0/journals_2.2.db")));
    QVERIFY(db.open());
    QSqlQuery query(db);
    // Each of the two runs must journal exactly one close.
    QVERIFY(query.exec(QStringLiteral("SELECT COUNT(*) FROM userActions WHERE action = 'Закрытие программы'")) && query.next());
    QCOMPARE(query.value(0).toInt(), 2);
    // The query is finished, the connection closed and the handle dropped before removeDatabase,
    // since Qt warns about removing a connection still in use.
    query.finish();
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("endOfSession"));
}

// Runs as root and starts the program as nirtatest through runuser, over a tree that user can read
// but not write.
void TestStartup::noWritableDataDirectoryEnds128()
{
    if (geteuid() != 0)
        QSKIP("needs root to run the program as the unprivileged test user");
    if (QProcess::execute(QStringLiteral("id"), {QStringLiteral("nirtatest")}) != 0)
        QSKIP("the unprivileged user nirtatest does not exist (scripts/install-deps creates it)");
    TestInstallation inst;
    prepare(inst);
    // data/0 to data/3 are made so that all four level directories exist and are refused.
    for (int level = 0; level < 4; ++level)
        QDir(inst.root()).mkpath(QStringLiteral("data/%1").arg(level));
    // Everything readable, nothing writable for the test user, except its own TMPDIR.
    QVERIFY(QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("a+rX,go-w"), inst.root()}) == 0);
    // Mode 1777 makes the temporary directory writable by every user, nirtatest included, with the
    // sticky bit set.
    QVERIFY(QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("1777"), inst.tmpDir()}) == 0);

    QProcess process;
    QProcessEnvironment env = inst.environment();
    env.insert(QStringLiteral("NIRTA_MESSAGEBOX_ANSWER"), QStringLiteral("ok"));
    // HOME is moved to the writable temporary directory and XDG_RUNTIME_DIR dropped, so nothing of
    // the calling user's session is handed to the program.
    env.insert(QStringLiteral("HOME"), inst.tmpDir());
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral("runuser"), {QStringLiteral("-u"), QStringLiteral("nirtatest"), QStringLiteral("--"),
                                              inst.path(QStringLiteral("bin/nirta"))});
    QVERIFY(process.waitForFinished(20000));
    const QString err = QString::fromUtf8(process.readAllStandardError());
    QCOMPARE(process.exitCode(), 128);
    // The expected text holds backslash-n pairs rather than line breaks, since "\\n" in the
    // literal is a backslash followed by n.
    QVERIFY2(err.contains(QStringLiteral("[Критическая ошибки] Ошибка доступа к каталогам данных\\n\\nНе удалось "
                                         "произвести запись ни в один каталог данных")),
             qPrintable(err));
    // Nothing was shown or written before the check.
    QVERIFY(!QFile::exists(inst.path(QStringLiteral("data/0/log"))));
}

// Broken settings files must not stop the program from reaching the point where it loads its
// notification plugins.
void TestStartup::garbageSettingsDoNotStopTheStart()
{
    TestInstallation inst;
    prepare(inst);
    // The length 120 is passed so the leading NUL byte is kept; the const char * constructor alone
    // would stop at it.
    const QByteArray garbage("\x00\xff\xfe[[[\n=\n[Details\ntoolbarStyle=@Point(1 2)\nsecrecyChangeCheckInterval=-7\n"
                             "[MainWindow]\nsize=@ByteArray(\\0)\ntab=99\npos=nowhere\nmaximized=perhaps\n\x01", 120);
    // The two general files are overwritten whole, while settings.ini is appended to below so its
    // existing keys stay.
    for (const char *name : {"generalSettings.ini", "ui.ini"}) {
        QFile f(inst.path(QStringLiteral("settings/") + QLatin1String(name)));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(garbage);
    }
    QFile technical(inst.path(QStringLiteral("settings/settings.ini")));
    QVERIFY(technical.open(QIODevice::Append));
    technical.write(garbage);
    technical.close();

    QProcess process;
    QProcessEnvironment env = inst.environment();
    env.insert(QStringLiteral("NIRTA_MESSAGEBOX_ANSWER"), QStringLiteral("default"));
    process.setProcessEnvironment(env);
    process.start(inst.path(QStringLiteral("bin/nirta")), QStringList());
    QVERIFY(process.waitForStarted());
    QVERIFY2(waitFor([&] { return logOf(inst).contains(QStringLiteral("Загружено 1 плагинов уведомлений")); }, 20000),
             qPrintable(QString::fromUtf8(process.readAllStandardError())));
    QCOMPARE(process.state(), QProcess::Running);
    // Out-of-range integers were replaced by their defaults.
    QCOMPARE(inst.readIni(QStringLiteral("settings.ini"), QStringLiteral("Details/secrecyChangeCheckInterval")).toInt(), 30000);
    process.terminate();
    QVERIFY(process.waitForFinished(10000));
}

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
