// The package as an operator's machine gets it: built with CPack from this build tree,
// unpacked with dpkg-deb into a scratch root, and run from there.
#include "tests/support/testinstallation.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QMap>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

namespace {

bool waitFor(const std::function<bool()> &condition, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms)
            return false;
        QTest::qWait(50);
    }
    return true;
}

// Everything a program of the installation logged, on every level.
QString logOf(const QString &base, const QString &program)
{
    QString text;
    QStringList dirs{QStringLiteral("%1/log").arg(base)};
    for (int level = 0; level < 4; ++level)
        dirs << QStringLiteral("%1/data/%2/log").arg(base).arg(level);
    for (const QString &path : qAsConst(dirs)) {
        const QDir dir(path);
        for (const QString &name : dir.entryList({program + QStringLiteral("_*.log")}, QDir::Files)) {
            QFile f(dir.absoluteFilePath(name));
            if (f.open(QIODevice::ReadOnly))
                text += QString::fromUtf8(f.readAll());
        }
    }
    return text;
}

QString run(const QString &program, const QStringList &args, int ms, int *exitCode)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(ms)) {
        p.kill();
        p.waitForFinished();
        *exitCode = -1;
        return QStringLiteral("timed out");
    }
    *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromUtf8(p.readAll());
}

} // namespace

class TestPackage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void packageHoldsTheInstallation_data();
    void packageHoldsTheInstallation();
    void desktopEntryIsValid();
    void installedInterfaceRunsAgainstInstalledDaemons();

private:
    QTemporaryDir m_dir;
    QString m_root;
    QString m_base;
};

void TestPackage::initTestCase()
{
    QVERIFY(m_dir.isValid());
    int code = 0;
    const QString out = m_dir.filePath(QStringLiteral("out"));
    QString text = run(QStringLiteral("cpack"),
                       {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("-B"), out, QStringLiteral("--config"),
                        QStringLiteral(NIRTA_BUILD_DIR "/CPackConfig.cmake")},
                       300000, &code);
    QVERIFY2(code == 0, qPrintable(text));
    const QStringList debs = QDir(out).entryList({QStringLiteral("nirta_*.deb")}, QDir::Files);
    QCOMPARE(debs.size(), 1);
    m_root = m_dir.filePath(QStringLiteral("root"));
    text = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), QDir(out).filePath(debs.first()), m_root}, 60000, &code);
    QVERIFY2(code == 0, qPrintable(text));
    m_base = m_root + QStringLiteral("/opt/nirta");
}

void TestPackage::packageHoldsTheInstallation_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("executable");
    for (const char *exe : {"bin/nirta", "bin/nirta-securityd", "bin/nirta-transportd", "bin/nirta-demoabonents"})
        QTest::newRow(exe) << QStringLiteral("opt/nirta/") + QLatin1String(exe) << true;
    QTest::newRow("help collection") << QStringLiteral("opt/nirta/bin/help.qhc") << false;
    QTest::newRow("help contents") << QStringLiteral("opt/nirta/bin/nirta.qch") << false;
    QTest::newRow("IP channel plug-in") << QStringLiteral("opt/nirta/bin/channelSettingsPlugins/ipchannel.so") << false;
    QTest::newRow("sound library") << QStringLiteral("opt/nirta/bin/nirtasound.so") << false;
    QTest::newRow("settings") << QStringLiteral("opt/nirta/settings") << false;
    QTest::newRow("data") << QStringLiteral("opt/nirta/data") << false;
    QTest::newRow("desktop entry") << QStringLiteral("usr/share/applications/nirta.desktop") << false;
    QTest::newRow("icon") << QStringLiteral("usr/share/icons/hicolor/48x48/apps/nirta.png") << false;
    QTest::newRow("security unit") << QStringLiteral("lib/systemd/system/nirta-securityd.service") << false;
    QTest::newRow("transport unit") << QStringLiteral("lib/systemd/system/nirta-transportd.service") << false;
}

void TestPackage::packageHoldsTheInstallation()
{
    QFETCH(QString, path);
    QFETCH(bool, executable);
    const QFileInfo info(QDir(m_root).filePath(path));
    QVERIFY2(info.exists(), qPrintable(path));
    QCOMPARE(info.isExecutable() && info.isFile(), executable);
}

void TestPackage::desktopEntryIsValid()
{
    int code = 0;
    const QString entry = m_root + QStringLiteral("/usr/share/applications/nirta.desktop");
    const QString text = run(QStringLiteral("desktop-file-validate"), {entry}, 30000, &code);
    QVERIFY2(code == 0 && text.trimmed().isEmpty(), qPrintable(text));
    // Read as lines: a value with commas is one text here, not a list.
    QFile f(entry);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QMap<QString, QString> keys;
    for (const QString &line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n')))
        keys.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1));
    QCOMPARE(keys.value(QStringLiteral("Exec")), QStringLiteral("/opt/nirta/bin/nirta"));
    QCOMPARE(keys.value(QStringLiteral("Name[ru]")), QStringLiteral("Нирта: рабочее место оператора"));
    QVERIFY(keys.value(QStringLiteral("Comment[ru]")).startsWith(QStringLiteral("Составление, отправка")));
}

void TestPackage::installedInterfaceRunsAgainstInstalledDaemons()
{
    // Ports of its own, never the defaults, and a temporary directory of its own.
    {
        QSettings ini(m_base + QStringLiteral("/settings/settings.ini"), QSettings::IniFormat);
        ini.setValue(QStringLiteral("Ports/singleAppIpcPort"), TestInstallation::freePort());
        ini.setValue(QStringLiteral("Ports/securityDaemonIpc"), TestInstallation::freePort());
        ini.setValue(QStringLiteral("Ports/transportIpc"), TestInstallation::freePort());
        ini.setValue(QStringLiteral("Ports/transportStation"), TestInstallation::freePort());
        ini.setValue(QStringLiteral("Transport/stationAddress"), QStringLiteral("127.0.0.1"));
    }
    QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("tmp"))));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), m_dir.filePath(QStringLiteral("tmp")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess security;
    QProcess transport;
    QProcess ui;
    for (QProcess *p : {&security, &transport, &ui})
        p->setProcessEnvironment(env);
    security.start(m_base + QStringLiteral("/bin/nirta-securityd"), QStringList());
    transport.start(m_base + QStringLiteral("/bin/nirta-transportd"), QStringList());
    QVERIFY(waitFor([&] { return logOf(m_base, QStringLiteral("nirta-securityd")).contains(QStringLiteral("слушает порт")); }, 15000));
    QVERIFY(waitFor([&] { return logOf(m_base, QStringLiteral("nirta-transportd")).contains(QStringLiteral("слушает порт")); }, 15000));
    ui.start(m_base + QStringLiteral("/bin/nirta"), QStringList());
    QVERIFY(ui.waitForStarted(10000));
    const bool linked = waitFor([&] { return logOf(m_base, QStringLiteral("nirta-transportd")).contains(QStringLiteral("Подключился интерфейс")); }, 60000);
    const bool secured = waitFor([&] { return logOf(m_base, QStringLiteral("nirta-securityd")).contains(QStringLiteral("Подключился клиент")); }, 30000);
    const QString uiLog = logOf(m_base, QStringLiteral("nirta"));
    for (QProcess *p : {&ui, &transport, &security}) {
        p->terminate();
        if (!p->waitForFinished(10000))
            p->kill();
    }
    QVERIFY2(linked, qPrintable(uiLog.right(2000)));
    QVERIFY2(secured, qPrintable(uiLog.right(2000)));
}

QTEST_GUILESS_MAIN(TestPackage)
#include "tst_package.moc"
