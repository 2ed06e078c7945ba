// nirta-levelrights run as root on a level its operator (nirtaop1, in nirta1 and nirta, made
// by scripts/install-deps) writes in: the level gets its rights, and whatever links the
// operator plants, beforehand or while the tool runs, nothing outside the level changes.
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <ctime>
#include <grp.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char operatorName[] = "nirtaop1";
const char levelGroup[] = "nirta1";
const char formerGroup[] = "nirta";

gid_t gidOf(const char *name)
{
    const struct group *entry = ::getgrnam(name);
    return entry ? entry->gr_gid : gid_t(-1);
}

// Owner, group and mode of a name itself, as "uid:gid:mode" (octal), or "missing".
QString rightsOf(const QString &path)
{
    struct stat st{};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return QStringLiteral("missing");
    return QStringLiteral("%1:%2:%3").arg(st.st_uid).arg(st.st_gid).arg(st.st_mode & 07777, 0, 8);
}

QString expected(uid_t uid, const char *group, int mode)
{
    return QStringLiteral("%1:%2:%3").arg(uid).arg(gidOf(group)).arg(mode, 0, 8);
}

bool setRights(const QString &path, const char *group, mode_t mode)
{
    const QByteArray p = QFile::encodeName(path);
    return ::chown(p.constData(), 0, gidOf(group)) == 0 && ::chmod(p.constData(), mode) == 0;
}

bool writeFile(const QString &path, const QByteArray &content = QByteArray("untouched"))
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}

// Runs a shell command as the operator, with the groups its login gets.
QString asOperator(const QString &command, int *exitCode)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("setpriv"), {QStringLiteral("--reuid=") + QLatin1String(operatorName),
                                        QStringLiteral("--regid=") + QLatin1String(operatorName), QStringLiteral("--init-groups"),
                                        QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"), command});
    *exitCode = p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromUtf8(p.readAll());
}

// A scratch installation's data/ and level 1 as the package lays them out before the tool
// runs, and beside it, outside, what the operator's links point at: a directory and files of
// root's, and one the operator may read and write (and so hard-link) but does not own.
class Scratch
{
public:
    Scratch()
    {
        m_ok = m_dir.isValid() && QFile::setPermissions(m_dir.path(), QFile::Permissions(0x7755))
            && QDir().mkpath(level()) && setRights(path(QStringLiteral("base/data")), formerGroup, 02750)
            && setRights(level(), levelGroup, 02770) && QDir().mkpath(outside(QStringLiteral("dir")))
            && QFile::setPermissions(outside(QString()), QFile::Permissions(0x7755))
            && QFile::setPermissions(outside(QStringLiteral("dir")), QFile::Permissions(0x7755));
        for (const char *name : {"file", "file2", "shared"})
            m_ok = m_ok && writeFile(outside(QLatin1String(name))) && setRights(outside(QLatin1String(name)), "root", 0644);
        m_ok = m_ok && setRights(outside(QStringLiteral("shared")), formerGroup, 0664);
    }
    bool isValid() const { return m_ok; }
    QString path(const QString &relative) const { return m_dir.filePath(relative); }
    QString level() const { return path(QStringLiteral("base/data/1")); }
    QString inLevel(const QString &relative) const { return level() + QLatin1Char('/') + relative; }
    QString outside(const QString &relative) const
    {
        return relative.isEmpty() ? path(QStringLiteral("outside")) : path(QStringLiteral("outside/") + relative);
    }

    // Rights and entries of everything outside, to compare before and after.
    QStringList outsideState() const
    {
        QStringList state;
        for (const char *name : {"", "dir", "file", "file2", "shared"})
            state << QLatin1String(name) + QLatin1Char(' ') + rightsOf(outside(QLatin1String(name)));
        state << QDir(outside(QStringLiteral("dir"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        for (const char *name : {"file", "file2", "shared"}) {
            QFile f(outside(QLatin1String(name)));
            state << (f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("unreadable"));
        }
        return state;
    }

    // nirta-levelrights on the level; its exit status, and its stderr in *errors.
    int run(QString *errors = nullptr) const
    {
        QProcess p;
        p.start(QStringLiteral(NIRTA_BIN_DIR "/nirta-levelrights"),
                {level(), QLatin1String(levelGroup), QLatin1String(formerGroup)});
        if (!p.waitForFinished(30000)) {
            p.kill();
            p.waitForFinished();
            return -1;
        }
        if (errors)
            *errors = QString::fromUtf8(p.readAllStandardError());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

private:
    QTemporaryDir m_dir;
    bool m_ok = false;
};

// Sleeps without anything a forked child of a threaded process must not call.
void pause(long microseconds)
{
    const timespec t{0, microseconds * 1000};
    ::nanosleep(&t, nullptr);
}

} // namespace

class TestLevelRights : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void levelGetsItsRights_data();
    void levelGetsItsRights();
    void plantedLinksLeadNowhere();
    void swapRaceNeverActsOutside();
};

void TestLevelRights::initTestCase()
{
    if (::geteuid() != 0)
        QSKIP("the tool gives a level to root: it runs as root only");
    const passwd *pw = ::getpwnam(operatorName);
    if (!pw || gidOf(levelGroup) == gid_t(-1) || gidOf(formerGroup) == gid_t(-1))
        QSKIP("needs the operator nirtaop1 and the groups nirta, nirta1 (scripts/install-deps)");
}

void TestLevelRights::levelGetsItsRights_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("rights");
    const QString own = expected(0, levelGroup, 02770);
    for (const char *dir : {"", "messages", "messages/incomplete", "messages/input", "messages/output", "messages/draft",
                            "messages/transit", "tasks", "tasks/toInterface", "tasks/toTransport", "log"})
        QTest::newRow(*dir ? dir : "the level") << QString::fromLatin1(dir) << own;
    QTest::newRow("journal") << QStringLiteral("journals_2.2.db") << expected(0, levelGroup, 0660);
    // What an earlier layout left: in the group nirta, open to others, directories without
    // setgid. Operators keep their files; the group and the rights change.
    const uid_t op = ::getpwnam(operatorName)->pw_uid;
    QTest::newRow("earlier message directory") << QStringLiteral("messages/input/00000001") << expected(op, levelGroup, 02770);
    QTest::newRow("earlier message file") << QStringLiteral("messages/input/00000001/message.info")
                                          << expected(op, levelGroup, 0660);
    QTest::newRow("earlier log") << QStringLiteral("log/old.log") << expected(0, levelGroup, 0640);
    QTest::newRow("earlier FIFO") << QStringLiteral("log/fifo") << expected(op, levelGroup, 0620);
}

void TestLevelRights::levelGetsItsRights()
{
    QFETCH(QString, path);
    QFETCH(QString, rights);
    Scratch scratch;
    QVERIFY(scratch.isValid());
    const uid_t op = ::getpwnam(operatorName)->pw_uid;
    const QString message = scratch.inLevel(QStringLiteral("messages/input/00000001"));
    QVERIFY(QDir().mkpath(message));
    QVERIFY(QDir().mkpath(scratch.inLevel(QStringLiteral("log"))));
    QVERIFY(writeFile(message + QStringLiteral("/message.info")));
    QVERIFY(writeFile(scratch.inLevel(QStringLiteral("log/old.log"))));
    QCOMPARE(::mkfifo(QFile::encodeName(scratch.inLevel(QStringLiteral("log/fifo"))).constData(), 0622), 0);
    for (const char *name : {"messages", "messages/input", "log"})
        QVERIFY(setRights(scratch.inLevel(QLatin1String(name)), formerGroup, 0775));
    QVERIFY(setRights(message, formerGroup, 0777));
    QVERIFY(setRights(message + QStringLiteral("/message.info"), formerGroup, 0664));
    QVERIFY(setRights(scratch.inLevel(QStringLiteral("log/old.log")), formerGroup, 0644));
    QVERIFY(setRights(scratch.inLevel(QStringLiteral("log/fifo")), formerGroup, 0622));
    for (const QString &name : {message, message + QStringLiteral("/message.info"), scratch.inLevel(QStringLiteral("log/fifo"))})
        QCOMPARE(::chown(QFile::encodeName(name).constData(), op, gid_t(-1)), 0);

    // Twice, as on an install and an upgrade: the same rights again.
    for (int run = 0; run < 2; ++run) {
        QString errors;
        QCOMPARE(scratch.run(&errors), 0);
        QCOMPARE(errors, QString());
        QCOMPARE(rightsOf(path.isEmpty() ? scratch.level() : scratch.inLevel(path)), rights);
    }
}

void TestLevelRights::plantedLinksLeadNowhere()
{
    Scratch scratch;
    QVERIFY(scratch.isValid());
    QCOMPARE(scratch.run(), 0);
    QVERIFY(writeFile(scratch.inLevel(QStringLiteral("log/old.log"))));
    QVERIFY(setRights(scratch.inLevel(QStringLiteral("log/old.log")), formerGroup, 0664));
    const QStringList before = scratch.outsideState();

    // The operator's doing: the message tree and the journal swapped for links out of the
    // installation, a file of the level swapped for one, and a hard link to a file outside
    // that the operator may write.
    int planted = 0;
    const QString out = asOperator(QStringLiteral("cd '%1' && rm -r messages && ln -s '%2' messages"
                                                  " && rm journals_2.2.db && ln -s '%3' journals_2.2.db"
                                                  " && echo x >log/a.log && rm log/a.log && ln -s '%4' log/a.log"
                                                  " && ln '%5' log/shared")
                                       .arg(scratch.level(), scratch.outside(QStringLiteral("dir")),
                                            scratch.outside(QStringLiteral("file")), scratch.outside(QStringLiteral("file2")),
                                            scratch.outside(QStringLiteral("shared"))),
                                   &planted);
    QVERIFY2(planted == 0, qPrintable(out));

    QString errors;
    const int code = scratch.run(&errors);
    QCOMPARE(scratch.outsideState(), before);
    QCOMPARE(code, 1);
    // Named, and left as they are.
    for (const QString &named : {scratch.inLevel(QStringLiteral("messages")), scratch.inLevel(QStringLiteral("journals_2.2.db")),
                                 scratch.inLevel(QStringLiteral("log/shared"))})
        QVERIFY2(errors.contains(named), qPrintable(errors));
    QVERIFY(QFileInfo(scratch.inLevel(QStringLiteral("messages"))).isSymLink());
    QVERIFY(QFileInfo(scratch.inLevel(QStringLiteral("journals_2.2.db"))).isSymLink());
    // The rest of the level has its rights.
    for (const char *dir : {"", "tasks", "tasks/toInterface", "tasks/toTransport", "log"})
        QCOMPARE(rightsOf(scratch.inLevel(QLatin1String(dir))), expected(0, levelGroup, 02770));
    QCOMPARE(rightsOf(scratch.inLevel(QStringLiteral("log/old.log"))), expected(0, levelGroup, 0660));
}

void TestLevelRights::swapRaceNeverActsOutside()
{
    Scratch scratch;
    QVERIFY(scratch.isValid());
    QCOMPARE(scratch.run(), 0);
    QVERIFY(QDir().mkpath(scratch.inLevel(QStringLiteral("tasks/toTransport/sub"))));
    QVERIFY(writeFile(scratch.inLevel(QStringLiteral("log/a.log"))));
    const passwd *pw = ::getpwnam(operatorName);
    QVERIFY(pw);
    QCOMPARE(::chown(QFile::encodeName(scratch.inLevel(QStringLiteral("log/a.log"))).constData(), pw->pw_uid, gid_t(-1)), 0);
    const QStringList before = scratch.outsideState();

    // The operator swaps, as fast as it can, a file it owns (put back in the former group and
    // open to others each time, so that every run has something to change), a directory
    // below the level, one of the level's trees and the journal for links to the outside.
    const QList<QPair<QString, QString>> swaps = {
        {QStringLiteral("log/a.log"), scratch.outside(QStringLiteral("file"))},
        {QStringLiteral("journals_2.2.db"), scratch.outside(QStringLiteral("file2"))},
        {QStringLiteral("messages/transit"), scratch.outside(QStringLiteral("dir"))},
        {QStringLiteral("tasks/toTransport/sub"), scratch.outside(QStringLiteral("dir"))},
    };
    QList<QByteArray> names, held, targets;
    for (const auto &[name, target] : swaps) {
        names << QFile::encodeName(scratch.inLevel(name));
        held << QFile::encodeName(scratch.inLevel(name) + QStringLiteral(".held"));
        targets << QFile::encodeName(target);
    }
    gid_t groups[64];
    int count = 64;
    QVERIFY(::getgrouplist(operatorName, pw->pw_gid, groups, &count) >= 0);
    const gid_t former = gidOf(formerGroup);
    auto *rounds = static_cast<std::atomic<int> *>(
        ::mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    QVERIFY(rounds != MAP_FAILED);
    new (rounds) std::atomic<int>(0);
    const pid_t swapper = ::fork();
    if (swapper == 0) {
        if (::setgroups(size_t(count), groups) != 0 || ::setgid(pw->pw_gid) != 0 || ::setuid(pw->pw_uid) != 0)
            ::_exit(1);
        for (;;) {
            ::chown(names.at(0).constData(), uid_t(-1), former);
            ::chmod(names.at(0).constData(), 0666);
            for (int i = 0; i < names.size(); ++i) {
                ::rename(names.at(i).constData(), held.at(i).constData());
                ::symlink(targets.at(i).constData(), names.at(i).constData());
            }
            pause(200);
            for (int i = 0; i < names.size(); ++i) {
                ::unlink(names.at(i).constData());
                ::rename(held.at(i).constData(), names.at(i).constData());
            }
            pause(200);
            ++*rounds;
        }
    }
    QVERIFY(swapper > 0);
    // Errors are expected (a link where a tree should be); a crash or a hang is not.
    int failed = 0;
    int broken = 0;
    QElapsedTimer timer;
    timer.start();
    int runs = 0;
    for (; runs < 1000 && timer.elapsed() < 40000; ++runs) {
        const int code = scratch.run();
        failed += code == 1;
        broken += code != 0 && code != 1;
    }
    ::kill(swapper, SIGKILL);
    QCOMPARE(::waitpid(swapper, nullptr, 0), swapper);
    const int swapped = rounds->load();
    ::munmap(rounds, sizeof(std::atomic<int>));
    qInfo("%d runs, %d of them with an error, %d rounds of swaps", runs, failed, swapped);
    QCOMPARE(broken, 0);
    QVERIFY(runs >= 50);
    QVERIFY(swapped > 0);
    QCOMPARE(scratch.outsideState(), before);
}

QTEST_GUILESS_MAIN(TestLevelRights)
#include "tst_levelrights.moc"
