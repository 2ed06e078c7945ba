// nirta-stationid: the station's key and certificate it makes in its installation, with
// whose rights, and the fingerprint it prints, run as root (as the transport runs) and as an
// unprivileged account.
#include "formats/ipchannelsettings.h"
#include "tests/support/testinstallation.h"

#include <QProcess>
#include <QSslCertificate>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

class TestStationId : public QObject
{
    Q_OBJECT

private slots:
    void makesThePairOnceWithItsRights_data();
    void makesThePairOnceWithItsRights();
    void brokenIdentityIsRefused_data();
    void brokenIdentityIsRefused();

private:
    struct Run
    {
        int exitCode = -1;
        QString out;
        QString err;
    };
    static Run run(const TestInstallation &inst, const QString &user);
};

TestStationId::Run TestStationId::run(const TestInstallation &inst, const QString &user)
{
    const QString tool = inst.installExecutable(QStringLiteral("nirta-stationid"));
    QProcess process;
    process.setProcessEnvironment(inst.environment());
    if (user.isEmpty())
        process.start(tool, QStringList());
    else
        process.start(QStringLiteral("runuser"), {QStringLiteral("-u"), user, QStringLiteral("--"), tool});
    Run result;
    if (!process.waitForFinished(20000) || process.exitStatus() != QProcess::NormalExit)
        return result;
    result.exitCode = process.exitCode();
    result.out = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

void TestStationId::makesThePairOnceWithItsRights_data()
{
    QTest::addColumn<QString>("user"); // empty: this process's own account
    QTest::newRow("as the transport runs") << QString();
    QTest::newRow("unprivileged") << QStringLiteral("nirtatest");
}

void TestStationId::makesThePairOnceWithItsRights()
{
    QFETCH(QString, user);
    TestInstallation inst;
    QVERIFY(inst.isValid());
    inst.installExecutable(QStringLiteral("nirta-stationid"));
    uid_t uid = geteuid();
    if (!user.isEmpty()) {
        if (geteuid() != 0)
            QSKIP("needs root to run the tool as the unprivileged test user");
        QProcess id;
        id.start(QStringLiteral("id"), {QStringLiteral("-u"), user});
        if (!id.waitForFinished(5000) || id.exitCode() != 0)
            QSKIP("the unprivileged user nirtatest does not exist (scripts/install-deps creates it)");
        uid = uid_t(id.readAllStandardOutput().trimmed().toUInt());
        // An installation whose group the account belongs to, as operators belong to theirs.
        id.start(QStringLiteral("id"), {QStringLiteral("-g"), user});
        QVERIFY(id.waitForFinished(5000));
        const QString group = QString::fromLatin1(id.readAllStandardOutput().trimmed());
        QCOMPARE(QProcess::execute(QStringLiteral("chgrp"), {QStringLiteral("-R"), group, inst.root()}), 0);
        QCOMPARE(QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("a+rwX"), inst.root()}), 0);
    }

    const Run first = run(inst, user);
    QVERIFY2(first.exitCode == 0, qPrintable(first.err));
    QVERIFY(first.err.contains(QStringLiteral("Созданы ключ")));
    const QString key = inst.path(QStringLiteral("settings/station.key"));
    const QString certificate = inst.path(QStringLiteral("settings/station.crt"));
    struct stat keyStat{};
    struct stat certificateStat{};
    struct stat dirStat{};
    QCOMPARE(::stat(QFile::encodeName(key).constData(), &keyStat), 0);
    QCOMPARE(::stat(QFile::encodeName(certificate).constData(), &certificateStat), 0);
    QCOMPARE(::stat(QFile::encodeName(inst.path(QStringLiteral("settings"))).constData(), &dirStat), 0);
    // The key is its owner's alone; the certificate the installation's group may read.
    QCOMPARE(keyStat.st_mode & 07777, mode_t(0600));
    QCOMPARE(keyStat.st_uid, uid);
    QCOMPARE(certificateStat.st_mode & 07777, mode_t(0640));
    QCOMPARE(certificateStat.st_gid, dirStat.st_gid);

    // What it prints is the certificate's SHA-256 fingerprint, as the book keeps it.
    const QList<QSslCertificate> read = QSslCertificate::fromPath(certificate);
    QCOMPARE(read.size(), 1);
    QCOMPARE(first.out, IpChannelSettings::fingerprintText(read.first().digest(QCryptographicHash::Sha256)));

    // Run again, it keeps the pair.
    const Run second = run(inst, user);
    QCOMPARE(second.exitCode, 0);
    QCOMPARE(second.out, first.out);
    QVERIFY(second.err.isEmpty());

    // A certificate without its key is of no use: a new pair.
    QVERIFY(QFile::remove(key));
    const Run third = run(inst, user);
    QCOMPARE(third.exitCode, 0);
    QVERIFY(third.out != first.out);
    QVERIFY(QFileInfo::exists(key));
}

void TestStationId::brokenIdentityIsRefused_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("told");
    QTest::newRow("a link in place of the key") << QStringLiteral("link") << QStringLiteral("не является обычным файлом");
    QTest::newRow("the certificate of another key") << QStringLiteral("swap") << QStringLiteral("не подходит к сертификату");
    QTest::newRow("a damaged key") << QStringLiteral("garbage") << QStringLiteral("поврежден");
}

void TestStationId::brokenIdentityIsRefused()
{
    QFETCH(QString, damage);
    QFETCH(QString, told);
    TestInstallation inst;
    QVERIFY(QDir().mkpath(inst.path(QStringLiteral("settings"))));
    const QString key = inst.path(QStringLiteral("settings/station.key"));
    const QString elsewhere = inst.path(QStringLiteral("elsewhere.key"));
    if (damage == QStringLiteral("link")) {
        QVERIFY(QFile::link(elsewhere, key));
    } else {
        TestInstallation other;
        QCOMPARE(run(inst, QString()).exitCode, 0);
        QCOMPARE(run(other, QString()).exitCode, 0);
        const QString certificate = inst.path(QStringLiteral("settings/station.crt"));
        QVERIFY(QFile::remove(damage == QStringLiteral("swap") ? certificate : key));
        if (damage == QStringLiteral("swap")) {
            QVERIFY(QFile::copy(other.path(QStringLiteral("settings/station.crt")), certificate));
        } else {
            QFile f(key);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("-----BEGIN EC PRIVATE KEY-----\nnot a key\n-----END EC PRIVATE KEY-----\n");
        }
    }
    // Nothing is replaced on its own: a station's identity changes only when the
    // administrator removes it.
    const Run result = run(inst, QString());
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.err.contains(told), qPrintable(result.err));
    QVERIFY(result.out.isEmpty());
    QVERIFY(!QFileInfo::exists(elsewhere));
}

QTEST_GUILESS_MAIN(TestStationId)
#include "tst_stationid.moc"
