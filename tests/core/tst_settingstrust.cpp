// Whether a daemon running as root takes settings.ini: only when no one but root can have
// written it.
#include "tests/support/testinstallation.h"

#include "core/global.h"
#include "core/settingstrust.h"

#include <QProcess>
#include <QtTest>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

class TestSettingsTrust : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void trustedOnlyWhenRootAloneWrites_data();
    void trustedOnlyWhenRootAloneWrites();
    void daemonRefusesToStart();

private:
    void restore();
    TestInstallation m_inst;
};

void TestSettingsTrust::initTestCase()
{
    // The trust check is about a root process, and the chown calls in restore need root.
    if (::geteuid() != 0)
        QSKIP("the settings are checked for a daemon running as root");
    // getgrnam returns null when the group is unknown.
    if (!getgrnam("nirta"))
        QSKIP("the operators' group nirta does not exist (scripts/install-deps creates it)");
    QVERIFY(m_inst.isValid());
    m_inst.useInProcess();
}

// Rebuilds the trusted state before and after each case: a fresh settings.ini with one key, mode
// 0640, owned by root and the nirta group. The settings directory gets 02750 with the same owners,
// so new files inherit its group, and the base gets 0755.
void TestSettingsTrust::restore()
{
    const QString ini = m_inst.path(QStringLiteral("settings/settings.ini"));
    // Removing the file first also clears the link that the link row leaves in place.
    QFile::remove(ini);
    m_inst.writeIni(QStringLiteral("settings.ini"), {{QStringLiteral("Ports/securityDaemonIpc"), 18999}});
    // The operators' group owns them, as in an installed station.
    const group *operators = getgrnam("nirta");
    // Falls back to gid 0, root's group; initTestCase has already skipped when nirta is missing.
    const gid_t gid = operators ? operators->gr_gid : 0;
    ::chmod(QFile::encodeName(ini).constData(), 0640);
    ::chown(QFile::encodeName(ini).constData(), 0, gid);
    ::chown(QFile::encodeName(m_inst.path(QStringLiteral("settings"))).constData(), 0, gid);
    ::chmod(QFile::encodeName(m_inst.path(QStringLiteral("settings"))).constData(), 02750);
    ::chmod(QFile::encodeName(m_inst.root()).constData(), 0755);
}

void TestSettingsTrust::trustedOnlyWhenRootAloneWrites_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("reason");
    // An empty reason means the settings must be trusted.
    QTest::newRow("root's alone") << QString() << QString() << QString();
    QTest::newRow("file writable by the group") << QStringLiteral("chmod 0660") << QStringLiteral("settings/settings.ini")
                                               << QStringLiteral("доступен для записи группе или остальным (права 0660)");
    // Group write is accepted when the group is root's own, gid 0.
    QTest::newRow("file writable by root's group") << QStringLiteral("root's group") << QStringLiteral("settings/settings.ini")
                                                  << QString();
    QTest::newRow("file writable by others") << QStringLiteral("chmod 0646") << QStringLiteral("settings/settings.ini")
                                            << QStringLiteral("доступен для записи группе или остальным");
    QTest::newRow("file of another user") << QStringLiteral("chown nobody") << QStringLiteral("settings/settings.ini")
                                         << QStringLiteral("принадлежит не root");
    QTest::newRow("directory writable by the group") << QStringLiteral("chmod 02770") << QStringLiteral("settings")
                                                    << QStringLiteral("доступен для записи группе или остальным");
    QTest::newRow("directory of another user") << QStringLiteral("chown nobody") << QStringLiteral("settings")
                                              << QStringLiteral("принадлежит не root");
    QTest::newRow("base writable by others") << QStringLiteral("chmod 0777") << QString()
                                            << QStringLiteral("доступен для записи группе или остальным");
    QTest::newRow("file is a link") << QStringLiteral("link") << QStringLiteral("settings/settings.ini")
                                   << QStringLiteral("он не должен быть ссылкой");
}

void TestSettingsTrust::trustedOnlyWhenRootAloneWrites()
{
    QFETCH(QString, change);
    QFETCH(QString, path);
    QFETCH(QString, reason);
    restore();
    const QString target = m_inst.path(path);
    if (change == QLatin1String("root's group")) {
        QCOMPARE(::chown(QFile::encodeName(target).constData(), 0, 0), 0);
        QCOMPARE(::chmod(QFile::encodeName(target).constData(), 0660), 0);
    } else if (change == QLatin1String("link")) {
        QVERIFY(QFile::rename(target, target + QStringLiteral(".real")));
        QVERIFY(QFile::link(target + QStringLiteral(".real"), target));
    } else if (!change.isEmpty()) {
        // A change such as chmod 0660 is split into a program and its arguments, and the target is
        // added as the last argument.
        QStringList args = change.split(QLatin1Char(' '));
        const QString program = args.takeFirst();
        QCOMPARE(QProcess::execute(program, args << target), 0);
    }
    const QString found = SettingsTrust::untrustedReason();
    // Only part of the message is compared, so the check holds whatever else the message says.
    if (reason.isEmpty())
        QCOMPARE(found, QString());
    else
        QVERIFY2(found.contains(reason), qPrintable(found));
    // Cleans up after the link row; restore then replaces the link, which now points nowhere.
    QFile::remove(target + QStringLiteral(".real"));
    restore();
}

void TestSettingsTrust::daemonRefusesToStart()
{
    // The real daemon, on settings an operator's group could have changed: it says why and
    // ends with the status its unit does not restart on, without opening its port.
    restore();
    // Group write with the nirta group, as in the 0660 row, is a reason not to trust the file.
    QVERIFY(::chmod(QFile::encodeName(m_inst.path(QStringLiteral("settings/settings.ini"))).constData(), 0660) == 0);
    QProcess daemon;
    // The daemon runs with the installation's environment.
    daemon.setProcessEnvironment(m_inst.environment());
    daemon.start(m_inst.installExecutable(QStringLiteral("nirta-securityd")), QStringList());
    QVERIFY(daemon.waitForFinished(20000));
    QCOMPARE(daemon.exitCode(), SettingsTrust::untrustedExitCode);
    const QString err = QString::fromUtf8(daemon.readAllStandardError());
    QVERIFY2(err.contains(QStringLiteral("Запуск отменен")), qPrintable(err));
    // stderr must carry the refusal and the file's mode, the same detail that untrustedReason
    // gives.
    QVERIFY2(err.contains(QStringLiteral("права 0660")), qPrintable(err));
    // Leaves the trusted files in place for whatever runs next.
    restore();
}

QTEST_GUILESS_MAIN(TestSettingsTrust)
#include "tst_settingstrust.moc"
