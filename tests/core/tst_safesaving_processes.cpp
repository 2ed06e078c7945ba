/*
 * Drives a writer program from two tests. killAtManyMoments repeats a loop: start the writer, wait
 * for its ready line, SIGKILL it after a random delay, then require either a whole target or a
 * whole pair of .old and .new files. targetThatCannotBeRenamed runs the writer once, as another
 * user, on a root-owned file in a sticky directory. That user may create the .new file there but
 * may not move root's file. The writer must exit with code 1 and leave root's content in place.
 */
#include "tests/support/testinstallation.h"

#include <QRandomGenerator>
#include <QtTest>

#include <signal.h>
#include <unistd.h>

// Kills a process that keeps replacing a file at many different moments, and checks that
// what is left is always one complete version: the target itself, or, when the kill fell
// between the two renames, the old version under ".old" with the new one under ".new".
class TestSafeSavingProcesses : public QObject
{
    Q_OBJECT

private slots:
    void killAtManyMoments();
    void targetThatCannotBeRenamed();

private:
    static QByteArray read(const QString &path, bool *exists);
};

QByteArray TestSafeSavingProcesses::read(const QString &path, bool *exists)
{
    QFile f(path);
    *exists = f.exists();
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

void TestSafeSavingProcesses::killAtManyMoments()
{
    TestInstallation inst;
    const QString writer = QDir(inst.binDir()).absoluteFilePath(QStringLiteral("safesave_writer"));
    QVERIFY(QFile::copy(QStringLiteral(WRITER_PATH), writer));
    QFile(writer).setPermissions(QFile(QStringLiteral(WRITER_PATH)).permissions());
    const QString target = inst.path(QStringLiteral("settings/victim.conf"));
    const int size = 2 * 1024 * 1024;
    const QByteArray a(size, 'A');
    // Different bytes and lengths make any torn or mixed file differ from both a and b.
    const QByteArray b(size + 1234, 'B');

    QRandomGenerator random(20261213);
    int betweenRenames = 0;
    const int rounds = 60;
    for (int round = 0; round < rounds; ++round) {
        QProcess process;
        process.setProgram(writer);
        process.setArguments({target, QString::number(size)});
        process.start();
        QVERIFY(process.waitForStarted());
        QVERIFY2(process.waitForReadyRead(20000), qPrintable(QString::fromUtf8(process.readAllStandardError())));
        QCOMPARE(process.readAllStandardOutput().trimmed(), QByteArray("ready"));
        // Delays of 0 to 39999 microseconds come from a fixed seed, so every run kills at the same
        // moments.
        QThread::usleep(random.bounded(40000));
        ::kill(pid_t(process.processId()), SIGKILL);
        QVERIFY(process.waitForFinished(5000));

        bool hasTarget = false, hasOld = false, hasNew = false;
        const QByteArray current = read(target, &hasTarget);
        const QByteArray old = read(target + QStringLiteral(".old"), &hasOld);
        const QByteArray fresh = read(target + QStringLiteral(".new"), &hasNew);
        if (hasTarget) {
            QVERIFY2(current == a || current == b, qPrintable(QStringLiteral("round %1: target of %2 bytes is torn")
                                                                   .arg(round)
                                                                   .arg(current.size())));
        } else {
            ++betweenRenames;
            QVERIFY2(hasOld && (old == a || old == b), qPrintable(QStringLiteral("round %1: no target and no old").arg(round)));
            // In the gap between renames, the old and new files must hold different complete
            // versions.
            QVERIFY2(hasNew && (fresh == a || fresh == b) && fresh != old,
                     qPrintable(QStringLiteral("round %1: no target and no complete new").arg(round)));
        }
    }
    // Only reported: a run in which no kill fell between the renames still passes.
    qInfo("%d of %d kills fell between the two renames", betweenRenames, rounds);
}

void TestSafeSavingProcesses::targetThatCannotBeRenamed()
{
    // runuser needs root to switch to another user.
    if (geteuid() != 0)
        QSKIP("needs root to run the writer as the unprivileged test user");
    // id exits nonzero when the account is unknown.
    if (QProcess::execute(QStringLiteral("id"), {QStringLiteral("nirtatest")}) != 0)
        QSKIP("the unprivileged user nirtatest does not exist (scripts/install-deps creates it)");
    TestInstallation inst;
    const QString writer = QDir(inst.binDir()).absoluteFilePath(QStringLiteral("safesave_writer"));
    QVERIFY(QFile::copy(QStringLiteral(WRITER_PATH), writer));
    // A shared directory with the sticky bit: the user may add files but not rename root's.
    const QString shared = inst.path(QStringLiteral("shared"));
    QVERIFY(QDir().mkpath(shared));
    const QString target = shared + QStringLiteral("/file.conf");
    QFile f(target);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("root's content");
    f.close();
    // a+rwX lets every user read and write the whole installation. X adds execute only to
    // directories and to files that already have it, so the other user can reach the writer.
    QVERIFY(QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("a+rwX"), inst.root()}) == 0);
    QVERIFY(QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("1777"), shared}) == 0);

    QProcess process;
    process.start(QStringLiteral("runuser"), {QStringLiteral("-u"), QStringLiteral("nirtatest"), QStringLiteral("--"), writer,
                                              target, QStringLiteral("--once"), QStringLiteral("user's content")});
    QVERIFY(process.waitForFinished(20000));
    // Exit code 1 and the message on stdout are the writer's report of the refused rename. The
    // message must name the full target path.
    QCOMPARE(process.exitCode(), 1);
    QCOMPARE(QString::fromUtf8(process.readAllStandardOutput()), QStringLiteral("Не удалось переименовать файл %1").arg(target));
    bool exists = false;
    // Root's file keeps its old content; the user's data survives only in the .new file.
    QCOMPARE(read(target, &exists), QByteArray("root's content"));
    QCOMPARE(read(target + QStringLiteral(".new"), &exists), QByteArray("user's content"));
    // No .old appears, since the target was never moved aside.
    QVERIFY(!QFile::exists(target + QStringLiteral(".old")));
}

QTEST_GUILESS_MAIN(TestSafeSavingProcesses)
#include "tst_safesaving_processes.moc"
