/*
 * Starts a writer program that keeps replacing a file, kills it with SIGKILL after a random delay,
 * and checks what it left on disk. read reports whether a path exists separately from its
 * contents, so an existing but unreadable file gives exists true and no bytes. Each of the 60
 * rounds starts on whatever files the previous round left.
 */
#include "tests/support/testinstallation.h"

#include <QRandomGenerator>
#include <QtTest>

#include <signal.h>

// Kills a process that keeps replacing a file at many different moments, and checks that
// what is left is always one complete version: the target itself, or, when the kill fell
// between the two renames, the old version under ".old" with the new one under ".new".
class TestSafeSavingKill : public QObject
{
    Q_OBJECT

private slots:
    void killAtManyMoments();

private:
    static QByteArray read(const QString &path, bool *exists);
};

QByteArray TestSafeSavingKill::read(const QString &path, bool *exists)
{
    QFile f(path);
    *exists = f.exists();
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

void TestSafeSavingKill::killAtManyMoments()
{
    TestInstallation inst;
    const QString writer = QDir(inst.binDir()).absoluteFilePath(QStringLiteral("safesave_writer"));
    QVERIFY(QFile::copy(QStringLiteral(WRITER_PATH), writer));
    // The copy gets the source's permission bits, so the writer inside the installation can still
    // be run.
    QFile(writer).setPermissions(QFile(QStringLiteral(WRITER_PATH)).permissions());
    const QString target = inst.path(QStringLiteral("settings/victim.conf"));
    const int size = 2 * 1024 * 1024;
    const QByteArray a(size, 'A');
    // The two versions differ in both byte and length, so any cut or mix of them equals neither a
    // nor b.
    const QByteArray b(size + 1234, 'B');

    // A fixed seed gives the same series of delays on every run, so a failing round can be
    // repeated.
    QRandomGenerator random(20261213);
    int betweenRenames = 0;
    const int rounds = 60;
    for (int round = 0; round < rounds; ++round) {
        QProcess process;
        process.setProgram(writer);
        process.setArguments({target, QString::number(size)});
        process.start();
        QVERIFY(process.waitForStarted());
        // The writer must print its ready line before it is killed; if nothing comes within 20 s,
        // its stderr becomes the failure message.
        QVERIFY2(process.waitForReadyRead(20000), qPrintable(QString::fromUtf8(process.readAllStandardError())));
        QCOMPARE(process.readAllStandardOutput().trimmed(), QByteArray("ready"));
        // Waits 0 to 39999 microseconds, so the kill lands at a different point of the writer's
        // cycle each round.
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
            // fresh != old requires the two leftovers to hold different complete versions, one of
            // A bytes and one of B bytes.
            QVERIFY2(hasNew && (fresh == a || fresh == b) && fresh != old,
                     qPrintable(QStringLiteral("round %1: no target and no complete new").arg(round)));
        }
    }
    // The count is only reported; no number of kills between the renames is required.
    qInfo("%d of %d kills fell between the two renames", betweenRenames, rounds);
}

QTEST_GUILESS_MAIN(TestSafeSavingKill)
#include "tst_safesaving_kill.moc"
