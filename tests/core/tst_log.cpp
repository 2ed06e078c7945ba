/*
 * Checks Global's logging against a test installation: the fixed-width entry format and the header
 * of a new log file. It covers per-kind switches read from settings.ini and function tracing. It
 * covers how writing behaves when the log file or its directory is removed, or replaced by a link
 * or a FIFO. It also covers the separate daemon log, nesting indentation kept in the shared
 * CLogSink, and CLogsCleaner's removal of old logs. init resets the log state and deletes the
 * level-0 log directory before every test, so each test reads back only its own entries through
 * logContent. Tests that switch settings or sinks set them back at their end, because that state
 * lives on from one test to the next.
 */
#include "core/global.h"
#include "core/log.h"
#include "core/logscleaner.h"
#include "core/settingsfile.h"
#include "core/settingskeys.h"
#include "tests/support/testinstallation.h"

#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

class TestLog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void categoryFormat_data();
    void categoryFormat();
    void multiLineEntry();
    void newFileHeaderAndAppend();
    void gatedKindWritesItsDefault();
    void switchSetByTheProgramTakesEffectAtOnce();
    void debugAllTracesFunctions();
    void recentFunctionsKeepsLast64();
    void recreatesDeletedDirectory();
    void neverWritesThroughALink();
    void neverWaitsOnAFifo();
    void daemonsLogApartFromTheLevels();
    void nestingDepthIndents();
    void oldLogsAreDeleted_data();
    void oldLogsAreDeleted();
    void measure();

private:
    QByteArray logContent() const;
    TestInstallation m_inst;
};

void TestLog::initTestCase()
{
    QVERIFY(m_inst.isValid());
    m_inst.useInProcess();
    // The application name starts the log file name, as newFileHeaderAndAppend checks.
    QCoreApplication::setApplicationName(QStringLiteral("tst_log"));
}

void TestLog::init()
{
    // Runs before every test. Without the reset, a log file chosen by an earlier test, such as the
    // daemon log, would still be in use.
    Global::resetLogForTesting();
    QDir(Global::logDir(0).absolutePath()).removeRecursively();
}

QByteArray TestLog::logContent() const
{
    // Returns empty content when no log file exists yet, so a test sees "nothing logged" rather
    // than an error.
    QFile f(Global::logFilePath());
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

// The category column is 25 characters wide, counted in characters, not UTF-8 bytes. Shorter names
// are padded on the left, for example "main" with 21 spaces. A 26-character name becomes its first
// 22 characters plus "...". The six Cyrillic letters get 19 spaces even though they take 12 bytes.
void TestLog::categoryFormat_data()
{
    QTest::addColumn<QString>("category");
    QTest::addColumn<QString>("shown");
    QTest::newRow("short") << QStringLiteral("main") << QString(21, QLatin1Char(' ')) + QStringLiteral("main");
    QTest::newRow("25") << QString(25, QLatin1Char('c')) << QString(25, QLatin1Char('c'));
    QTest::newRow("26") << QString(26, QLatin1Char('c')) << QString(22, QLatin1Char('c')) + QStringLiteral("...");
    QTest::newRow("cyrillic") << QStringLiteral("Журнал") << QString(19, QLatin1Char(' ')) + QStringLiteral("Журнал");
}

void TestLog::categoryFormat()
{
    QFETCH(QString, category);
    QFETCH(QString, shown);
    // A fixed time is passed in, so the whole line can be compared. It is time, a space, the
    // padded category, the text, then CRLF.
    const QByteArray line = Global::formatLogEntry(category, QStringLiteral("text"), 0, QStringLiteral("12:00:00.000"));
    QCOMPARE(QString::fromUtf8(line), QStringLiteral("12:00:00.000 ") + shown + QStringLiteral("text\r\n"));
}

void TestLog::multiLineEntry()
{
    const QByteArray entry =
        Global::formatLogEntry(QStringLiteral("Cat"), QStringLiteral("one\n\nthree"), 0, QStringLiteral("01:02:03.004"));
    // Continuation lines are indented by 38 spaces: 12 for the time, 1 separator, 25 for the
    // category. The empty middle line stays empty, with no indentation.
    const QByteArray expected = "01:02:03.004 " + QByteArray(22, ' ') + "Catone\r\n" + "\r\n"
                                + QByteArray(12 + 1 + 25, ' ') + "three\r\n";
    QCOMPARE(entry, expected);
}

void TestLog::newFileHeaderAndAppend()
{
    Global::log(QStringLiteral("Test"), QStringLiteral("first"), dkAlways, lfNoDebugOutput);
    Global::log(QStringLiteral("Test"), QStringLiteral("second"), dkAlways, lfNoDebugOutput);
    const QString path = Global::logFilePath();
    // The file name is made of the application name, the user name passed through safeFileName,
    // and today's date.
    const QString expectedName = QStringLiteral("tst_log_%1_%2.log")
                                     .arg(Global::safeFileName(Global::userName()),
                                          QDate::currentDate().toString(QStringLiteral("yyyy.MM.dd")));
    QCOMPARE(QFileInfo(path).fileName(), expectedName);
    QCOMPARE(QFileInfo(path).absolutePath(), Global::logDir(0).absolutePath());
    const QString text = QString::fromUtf8(logContent());
    QVERIFY(text.startsWith(QStringLiteral("Версия 3.0.25.0 release linux edition        Builded at ")));
    const QStringList headerLines = text.section(QStringLiteral("\r\n\r\n"), 0, 0).split(QStringLiteral("\r\n"));
    QCOMPARE(headerLines.size(), 12); // eleven items, the user item taking two lines
    QVERIFY(headerLines.at(1).startsWith(QStringLiteral("Каталог:              ")));
    QVERIFY(headerLines.at(5).startsWith(QStringLiteral("Права администратора: ")));
    QVERIFY(headerLines.at(11).startsWith(QStringLiteral("Часовой пояс:         ")));
    // One header only, entries appended in order.
    QCOMPARE(text.count(QStringLiteral("Builded at")), 1);
    QVERIFY(text.indexOf(QStringLiteral("Testfirst\r\n")) < text.indexOf(QStringLiteral("Testsecond\r\n")));
    // Owner and group only, whatever the process's own creation mask.
    QCOMPARE(int(QFile(path).permissions()), 0x6660);
}

void TestLog::gatedKindWritesItsDefault()
{
    CSettingsFile &settings = Global::settings();
    // The key must be absent at the start, so the test can show that logging a gated kind writes
    // that kind's default into settings.ini.
    QVERIFY(!settings.contains(QStringLiteral("Debug/ipcTransport")));
    Global::log(QStringLiteral("Gate"), QStringLiteral("hidden"), dkIpcTransport, lfNoDebugOutput);
    Global::log(QStringLiteral("Gate"), QStringLiteral("shown"), dkIpcSecurityDaemon, lfNoDebugOutput);
    // Flushed so the file on disk holds the defaults just written: false for ipcTransport and true
    // for ipcSecurityDaemon.
    settings.sync();
    QCOMPARE(m_inst.readIni(QStringLiteral("settings.ini"), QStringLiteral("Debug/ipcTransport")).toBool(), false);
    QCOMPARE(m_inst.readIni(QStringLiteral("settings.ini"), QStringLiteral("Debug/ipcSecurityDaemon")).toBool(), true);
    const QByteArray text = logContent();
    QVERIFY(!text.contains("hidden"));
    QVERIFY(text.contains("Gateshown"));
    // Switching the kind on is seen at the next entry.
    m_inst.writeIni(QStringLiteral("settings.ini"), {{QStringLiteral("Debug/ipcTransport"), true}});
    // The same value is written again after a short pause. The very next entry is then expected to
    // see the change without an explicit refresh.
    QTest::qWait(20);
    m_inst.writeIni(QStringLiteral("settings.ini"), {{QStringLiteral("Debug/ipcTransport"), true}});
    Global::log(QStringLiteral("Gate"), QStringLiteral("now shown"), dkIpcTransport, lfNoDebugOutput);
    QVERIFY(logContent().contains("Gatenow shown"));
}

void TestLog::switchSetByTheProgramTakesEffectAtOnce()
{
    // The switch for a kind is a CSetting<bool> under "Debug/"; set() is expected to take effect
    // for the very next entry.
    CSetting<bool> *onOff = Keys::debugKind(dkIpcExtra);
    QVERIFY(onOff);
    QCOMPARE(onOff->key(), QStringLiteral("Debug/ipcExtra"));
    QVERIFY(onOff->set(true));
    Global::log(QStringLiteral("Switch"), QStringLiteral("on"), dkIpcExtra, lfNoDebugOutput);
    QVERIFY(onOff->set(false));
    Global::log(QStringLiteral("Switch"), QStringLiteral("off"), dkIpcExtra, lfNoDebugOutput);
    const QByteArray text = logContent();
    QVERIFY(text.contains("Switchon"));
    QVERIFY(!text.contains("Switchoff"));
    // dkAlways has no switch at all, so no setting is returned for it.
    QVERIFY(!Keys::debugKind(dkAlways));
}

void TestLog::debugAllTracesFunctions()
{
    // Debug/all is on while one kind is switched off, to show that Debug/all lets every kind
    // through.
    m_inst.writeIni(QStringLiteral("settings.ini"), {{QStringLiteral("Debug/all"), true},
                                                      {QStringLiteral("Debug/ipcData"), false}});
    QTest::qWait(20);
    Global::settings().refresh();
    // After the refresh the state reads -1; once a trace and an entry have run it reads 1.
    QCOMPARE(Global::debugAllState(), -1);
    {
        // A trace writes an entry with "{" when it is made and one with "}" when it leaves scope,
        // both under the category _CFunctionDebug.
        _CFunctionDebug trace("void Sample::run(int)");
        Global::log(QStringLiteral("Any"), QStringLiteral("data"), dkIpcData, lfNoDebugOutput);
    }
    QCOMPARE(Global::debugAllState(), 1);
    const QString text = QString::fromUtf8(logContent());
    QVERIFY(text.contains(QStringLiteral("_CFunctionDebugvoid Sample::run(int) {")));
    QVERIFY(text.contains(QStringLiteral("_CFunctionDebugvoid Sample::run(int) }")));
    QVERIFY(text.contains(QStringLiteral("Anydata"))); // every kind passes with Debug/all on
    // With Debug/all on, entered functions are logged and not kept in the recent list.
    QVERIFY(Global::recentFunctions().isEmpty());
    // Switched off again so the next tests do not trace every function.
    m_inst.writeIni(QStringLiteral("settings.ini"), {{QStringLiteral("Debug/all"), false}});
}

void TestLog::recentFunctionsKeepsLast64()
{
    m_inst.writeIni(QStringLiteral("settings.ini"), {{QStringLiteral("Debug/all"), false}});
    QTest::qWait(20);
    Global::settings().refresh();
    QList<QByteArray> names;
    // 65 traces, f0 to f64. Only the last 64 are kept, so f0 drops out and the list runs from f1
    // to f64.
    for (int i = 0; i < 65; ++i)
        names.append("void f" + QByteArray::number(i) + "()");
    for (const QByteArray &name : qAsConst(names))
        _CFunctionDebug trace(name.constData());
    const QStringList recent = Global::recentFunctions();
    QCOMPARE(recent.size(), 64);
    QCOMPARE(recent.first(), QStringLiteral("void f1()"));
    QCOMPARE(recent.last(), QStringLiteral("void f64()"));
    // With Debug/all off, a trace only records the name and writes nothing to the log.
    QVERIFY(!logContent().contains("void f1()"));
}

void TestLog::recreatesDeletedDirectory()
{
    Global::log(QStringLiteral("Dir"), QStringLiteral("before"), dkAlways, lfNoDebugOutput);
    QVERIFY(QDir(Global::logDir(0).absolutePath()).removeRecursively());
    Global::log(QStringLiteral("Dir"), QStringLiteral("after"), dkAlways, lfNoDebugOutput);
    QVERIFY(logContent().contains("Dirafter"));
    // The directory is made again with owner and group access only, 0x7770 in QFile::Permissions
    // terms.
    QCOMPARE(int(QFile(Global::logDir(0).absolutePath()).permissions()), 0x7770);
}

void TestLog::neverWritesThroughALink()
{
    // Another user of the level puts a link where the log file goes.
    Global::log(QStringLiteral("Link"), QStringLiteral("before"), dkAlways, lfNoDebugOutput);
    const QString path = Global::logFilePath();
    QTemporaryDir outside;
    const QString victim = outside.filePath(QStringLiteral("victim"));
    QFile v(victim);
    QVERIFY(v.open(QIODevice::WriteOnly));
    v.write("untouched");
    v.close();
    // The link is put where the log file was, so the next entry's write would go through it unless
    // the link is refused.
    QVERIFY(QFile::remove(path));
    QVERIFY(QFile::link(victim, path));
    Global::log(QStringLiteral("Link"), QStringLiteral("after"), dkAlways, lfNoDebugOutput);
    QVERIFY(v.open(QIODevice::ReadOnly));
    QCOMPARE(v.readAll(), QByteArray("untouched"));
    QVERIFY(QFile::remove(path));
    // Once the link is gone the log file is created anew, and entries are written again.
    Global::log(QStringLiteral("Link"), QStringLiteral("again"), dkAlways, lfNoDebugOutput);
    QVERIFY(logContent().contains("Linkagain"));
}

void TestLog::neverWaitsOnAFifo()
{
    // A FIFO in place of the log file would hold every writer until somebody read it; the
    // line is dropped instead, and the log goes on once the FIFO is gone.
    Global::log(QStringLiteral("Fifo"), QStringLiteral("before"), dkAlways, lfNoDebugOutput);
    const QString path = Global::logFilePath();
    QVERIFY(QFile::remove(path));
    // The FIFO has no reader yet, so opening it for writing without waiting would not succeed, and
    // the entry has to be dropped.
    QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0666), 0);
    Global::log(QStringLiteral("Fifo"), QStringLiteral("dropped"), dkAlways, lfNoDebugOutput);
    // With a reader on it the open would succeed: still nothing is written there.
    const int reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);
    Global::log(QStringLiteral("Fifo"), QStringLiteral("dropped"), dkAlways, lfNoDebugOutput);
    char buffer[16];
    // Reading 0 bytes shows the logger wrote nothing into the FIFO, even though a reader was there
    // to accept it.
    QCOMPARE(::read(reader, buffer, sizeof buffer), ssize_t(0));
    ::close(reader);
    QVERIFY(QFile::remove(path));
    Global::log(QStringLiteral("Fifo"), QStringLiteral("after"), dkAlways, lfNoDebugOutput);
    QVERIFY(logContent().contains("Fifoafter"));
    // Neither of the two dropped entries reached the real log file created afterwards.
    QVERIFY(!logContent().contains("Fifodropped"));
}

void TestLog::daemonsLogApartFromTheLevels()
{
    // Removed first, so the check below sees the directory and file as useDaemonLog creates them.
    QDir(Global::daemonLogDir().absolutePath()).removeRecursively();
    Global::useDaemonLog();
    Global::log(QStringLiteral("Daemon"), QStringLiteral("line"), dkAlways, lfNoDebugOutput);
    QCOMPARE(QFileInfo(Global::logFilePath()).absolutePath(), Global::daemonLogDir().absolutePath());
    QVERIFY(logContent().contains("Daemonline"));
    struct stat st{};
    QCOMPARE(::stat(QFile::encodeName(Global::daemonLogDir().absolutePath()).constData(), &st), 0);
    // Only the daemon's user writes there; the installation's group reads.
    QCOMPARE(int(st.st_mode & 07777), int(S_ISGID | 0750));
    QCOMPARE(st.st_uid, ::geteuid());
    // The daemon log directory is set to the installation's group, not the process's own.
    QCOMPARE(qint64(st.st_gid), Global::installationGroup());
    QCOMPARE(::stat(QFile::encodeName(Global::logFilePath()).constData(), &st), 0);
    // The file inside gets 0640: the owner writes, the group reads.
    QCOMPARE(int(st.st_mode & 0777), 0640);
    // Switches back to the level log so later tests find their entries through logFilePath again.
    Global::resetLogForTesting();
}

void TestLog::nestingDepthIndents()
{
    CLogSink *sink = Global::initLogSink();
    QCOMPARE(Global::initLogSink(), sink); // created once
    // Called first so the current thread has a record in threads for the loop to change.
    sink->depth(QThread::currentThread());
    {
        // The sink's thread records are shared with the writing side, so they are only changed
        // under its mutex.
        QMutexLocker lock(&sink->mutex);
        for (CLogSink::ThreadRecord &r : sink->threads) {
            if (r.thread == QThread::currentThread())
                r.depth = 2;
        }
    }
    Global::log(QStringLiteral("Deep"), QStringLiteral("nested"), dkAlways, lfNoDebugOutput);
    // A depth of 2 puts 8 spaces, 4 per level, between the padded category and the text.
    QVERIFY(logContent().contains("Deep        nested"));
    {
        QMutexLocker lock(&sink->mutex);
        // Set back to 0 so later entries are not indented.
        for (CLogSink::ThreadRecord &r : sink->threads)
            r.depth = 0;
    }
    // A plug-in's sink is adopted as it is.
    CLogSink other;
    // The sink is adopted as passed, and logSink() then returns it.
    QCOMPARE(Global::initLogSink(&other), &other);
    QCOMPARE(Global::logSink(), &other);
    // The original sink is put back before the local other goes out of scope, so the log never
    // keeps a pointer to a destroyed sink.
    Global::initLogSink(sink);
}

void TestLog::measure()
{
    {
        // The true argument makes the block log its elapsed time when the measure object leaves
        // scope, as "<time> ms - <name>".
        _CFunctionMeasure m(QStringLiteral("always block"), true);
    }
    QVERIFY(logContent().contains(" ms - always block"));
}

QTEST_GUILESS_MAIN(TestLog)
void TestLog::oldLogsAreDeleted_data()
{
    // Each row gives a file name, how many days ago it was last modified, the keep setting in
    // days, and whether the cleaner should remove it. A file 31 days old with 30 days kept goes,
    // one 29 days old stays. A keep setting of 0 turns deletion off, and a name not ending in
    // ".log" is never touched.
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("ageDays");
    QTest::addColumn<int>("keepDays");
    QTest::addColumn<bool>("removed");
    QTest::newRow("old log") << "a_root_2026.01.01.log" << 31 << 30 << true;
    QTest::newRow("recent log") << "a_root_2026.02.01.log" << 29 << 30 << false;
    QTest::newRow("old, deletion off") << "a.log" << 400 << 0 << false;
    QTest::newRow("old, not a log") << "notes.txt" << 400 << 30 << false;
}

// Logs not written for more days than the operator keeps them go, and nothing else does. (A
// directory the user may not write, left to the security daemon, is tested with the daemon
// and an unprivileged operator.)
void TestLog::oldLogsAreDeleted()
{
    QFETCH(QString, name);
    QFETCH(int, ageDays);
    QFETCH(int, keepDays);
    QFETCH(bool, removed);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("line\n");
    file.flush(); // or the close would write it, and the time with it
    const QDateTime now = QDateTime::currentDateTime();
    // Ages the file by setting its modification time back ageDays days from now.
    QVERIFY(file.setFileTime(now.addDays(-ageDays), QFileDevice::FileModificationTime));
    file.close();
    // A link named like an old log leads to a file that is not the logs' to delete.
    QTemporaryDir outside;
    const QString target = outside.filePath(QStringLiteral("precious.log"));
    QFile precious(target);
    QVERIFY(precious.open(QIODevice::WriteOnly));
    // The linked file is 400 days old. Going by its age alone, it would be removed if the cleaner
    // followed the link.
    QVERIFY(precious.setFileTime(now.addDays(-400), QFileDevice::FileModificationTime));
    precious.close();
    QVERIFY(QFile::link(target, dir.filePath(QStringLiteral("link.log"))));
    QStringList handed;
    // Records every path handed to it. The test expects none: here the cleaner removes files by
    // itself.
    const CLogsCleaner::Remover remover = [&](const QString &p) {
        handed << p;
        return QFile::remove(p) ? QString() : QStringLiteral("не удалось");
    };
    // cutoff turns the keep setting into a moment relative to now; files last modified before it
    // are the ones to remove.
    const CLogsCleaner::Result result = CLogsCleaner::clean(QDir(dir.path()), CLogsCleaner::cutoff(keepDays, now), remover);
    QCOMPARE(!QFileInfo::exists(path), removed);
    // Only the aged log itself is reported as removed, by absolute path, and never the link.
    QCOMPARE(result.removed, removed ? QStringList{QFileInfo(path).absoluteFilePath()} : QStringList());
    QVERIFY(handed.isEmpty());
    QVERIFY(result.errors.isEmpty());
    QVERIFY(QFileInfo::exists(target));
    // The link itself stays as well as the file it points to.
    QVERIFY(QFileInfo(dir.filePath(QStringLiteral("link.log"))).isSymLink());
    if (removed)
        QVERIFY(logContent().contains(QStringLiteral("Удален старый лог-файл '%1'").arg(QFileInfo(path).absoluteFilePath()).toUtf8()));
}

#include "tst_log.moc"
