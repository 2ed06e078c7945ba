// The package as an operator's machine gets it: built with CPack from this build tree,
// checked with lintian, unpacked with dpkg-deb into a scratch root and run from there, and
// taken through install, upgrade, remove and purge by dpkg on scratch roots of its own.
#include "core/servicecontrol.h"
#include "tests/support/testinstallation.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QMap>
#include <QSettings>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <tuple>

#include <csignal>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Checks the condition, then waits 50 ms with QTest::qWait so the event loop keeps running. It
// returns true as soon as the condition holds. It returns false once a failed check finds more
// than ms milliseconds gone, so a 15000 ms wait makes roughly 300 checks at most.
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

// The two operators scripts/install-deps makes: nirtaopN works at level N.
const QStringList operators = {QStringLiteral("nirtaop1"), QStringLiteral("nirtaop2")};

// Everything a program of the installation logged, in the daemons' log directory and on
// every level.
QString logOf(const QString &base, const QString &program)
{
    // The daemons log under base/log and each program also logs on levels 0 to 3. For base /x this
    // gives /x/log and /x/data/0/log through /x/data/3/log.
    QStringList dirs{base + QStringLiteral("/log")};
    for (int level = 0; level < 4; ++level)
        dirs << QStringLiteral("%1/data/%2/log").arg(base).arg(level);
    QString text;
    for (const QString &path : qAsConst(dirs)) {
        const QDir dir(path);
        // The underscore must follow the name directly. So program nirta matches
        // nirta_nirtaop1_x.log but not nirta-securityd_x.log. Files that cannot be opened are
        // passed over silently.
        for (const QString &name : dir.entryList({program + QStringLiteral("_*.log")}, QDir::Files)) {
            QFile f(dir.absoluteFilePath(name));
            if (f.open(QIODevice::ReadOnly))
                text += QString::fromUtf8(f.readAll());
        }
    }
    // All matching files are concatenated in directory and name order. Callers only search, count
    // or show the tail, so the order does not affect them.
    return text;
}

// Runs a program with stdout and stderr merged and returns what it printed. A timeout or a crash
// both give exit code -1, so a caller testing code == 0 treats either as failure.
QString run(const QString &program, const QStringList &args, int ms, int *exitCode)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    // On timeout the child is killed and reaped before returning, so it does not outlive the call.
    if (!p.waitForFinished(ms)) {
        p.kill();
        p.waitForFinished();
        *exitCode = -1;
        return QStringLiteral("timed out");
    }
    *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromUtf8(p.readAll());
}

// Whether the account exists and belongs to the group.
bool inGroup(const QString &user, const QString &group)
{
    // A missing account or group gives false rather than an error. A machine without the operators
    // then just has the tests that need them skip.
    const passwd *pw = ::getpwnam(user.toLocal8Bit().constData());
    const struct group *gr = ::getgrnam(group.toLocal8Bit().constData());
    if (!pw || !gr)
        return false;
    // Membership counts through the account's primary group in passwd as well as through the
    // group's member list. The member list alone would miss an account whose primary group this
    // is.
    if (pw->pw_gid == gr->gr_gid)
        return true;
    // gr_mem is a null-terminated array of member names.
    for (char **member = gr->gr_mem; *member; ++member) {
        if (user == QString::fromLocal8Bit(*member))
            return true;
    }
    return false;
}

// setpriv as the account, with the groups the system gives it: what its login would have.
QStringList asUser(const QString &user, const QStringList &command)
{
    // setpriv sets real and effective uid and gid to the account, and --init-groups loads its
    // supplementary groups. For example, asUser("nirtaop1", {"ls"}) yields --reuid=nirtaop1
    // --regid=nirtaop1 --init-groups -- ls.
    return QStringList{QStringLiteral("--reuid=") + user, QStringLiteral("--regid=") + user, QStringLiteral("--init-groups"),
                       QStringLiteral("--")}
        + command;
}

} // namespace

// QtTest runs the private slots in declaration order, and later tests rely on what earlier ones
// leave. initTestCase builds, unpacks and, as root, configures the package.
// operatorsWorkAtTheirLevels leaves the logs and the level-2 message that
// operatorsReachOnlyTheirLevel reaches for. The dpkg life-cycle tests each take a fresh root.
class TestPackage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void packageHoldsTheInstallation_data();
    void packageHoldsTheInstallation();
    void desktopEntryIsValid();
    void iconIsTheSizeOfItsFolder();
    void documentsOfThePackage();
    void lintianFindsOnlyTheOptLayout();
    void transportUnitRestartsItAlone();
    void installedInterfaceRunsAgainstInstalledDaemons();
    void postinstGivesEachLevelItsGroup_data();
    void postinstGivesEachLevelItsGroup();
    void postinstFollowsNoLinkInALevel();
    void operatorsWorkAtTheirLevels();
    void operatorsReachOnlyTheirLevel_data();
    void operatorsReachOnlyTheirLevel();
    void upgradeAndRemoveStopEveryDaemon();
    void purgeKeepsMessagesAndJournals_data();
    void purgeKeepsMessagesAndJournals();
    void purgeRemovesWhatThePackageMade();
    void cleanupTestCase();

private:
    // Without an argument this writes the ports of the unpacked scratch installation; the
    // life-cycle tests pass their own base instead.
    void writePorts() { writePorts(m_base); }
    static void writePorts(const QString &base);
    // The installed interface run by an operator until both daemons have seen it.
    void runInterfaceAs(const QString &user);
    QString operatorHome(const QString &user) const { return m_dir.filePath(QStringLiteral("home-") + user); }
    QString outsideDir() const { return m_dir.filePath(QStringLiteral("outside")); }
    // The level-3 transit tree that initTestCase replaces by a link to outsideDir() before the
    // postinst's second run.
    QString plantedLink() const { return m_base + QStringLiteral("/data/3/messages/transit"); }

    // The package's life cycle through dpkg itself, on a root of its own (--root, with the
    // maintainer scripts run on this system as for DPKG_ROOT) and with a private copy of
    // /etc mounted over the real one for dpkg alone: the groups the scripts make and remove
    // are never the machine's. Empty when that can be done here, else why not.
    QString lifeCycleUnavailable();
    QString withPrivateEtc(const QStringList &command, int *exitCode);
    QString dpkg(const QStringList &args);
    // A new root with an empty dpkg database, and none of the package's groups in /etc.
    void freshRoot();
    QString lifeBase() const { return m_lifeRoot + QStringLiteral("/opt/nirta"); }
    bool groupThere(const QString &name);
    // A daemon of the life-cycle root started by hand, once it listens.
    void startDaemon(QProcess *process, const QString &program);
    // Whatever a failed test left running from the scratch roots.
    void killLeftovers();

    // Holds every scratch path: the .deb, the unpacked root, the life-cycle roots, the private
    // /etc and the operators' homes. QTemporaryDir removes it all when the test object goes.
    QTemporaryDir m_dir;
    // Path of the single .deb that CPack produced.
    QString m_deb;
    // Where dpkg-deb -x unpacked the package; m_base is its opt/nirta.
    QString m_root;
    QString m_base;
    // The package's postinst ran (as root) and the two operators exist.
    bool m_laidOut = false;
    // What the postinst said on its second run, the upgrade.
    QString m_upgradeOutput;
    // True only when each operator is in nirta and in its own level group; otherwise the operator
    // tests skip.
    bool m_operators = false;
    // Daemons of operatorsWorkAtTheirLevels, held as members and stopped in cleanupTestCase rather
    // than at the end of that test.
    QProcess m_security;
    QProcess m_transport;
    // Private copy of /etc. It stays empty until lifeCycleUnavailable first runs as root, so
    // non-empty also means the check was already made.
    QString m_etc;
    // The reason the dpkg life cycle cannot run here, computed once; empty when it can.
    QString m_lifeCycleUnavailable;
    QString m_lifeRoot;
    // Each freshRoot bumps this to name life1, life2, and so on, so no test inherits an earlier
    // test's dpkg database.
    int m_lifeRoots = 0;
};

// The groups the package's scripts make, in the order the install's groups record and the purge
// message must list them.
const QStringList packageGroups = {QStringLiteral("nirta"), QStringLiteral("nirta0"), QStringLiteral("nirta1"),
                                   QStringLiteral("nirta2"), QStringLiteral("nirta3")};

void TestPackage::initTestCase()
{
    // Every path below lives in this directory, so nothing can proceed without it.
    QVERIFY(m_dir.isValid());
    int code = 0;
    const QString out = m_dir.filePath(QStringLiteral("out"));
    // CPack builds the DEB into out from the build tree's CPack configuration, with five minutes
    // allowed.
    QString text = run(QStringLiteral("cpack"),
                       {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("-B"), out, QStringLiteral("--config"),
                        QStringLiteral(NIRTA_BUILD_DIR "/CPackConfig.cmake")},
                       300000, &code);
    QVERIFY2(code == 0, qPrintable(text));
    // Exactly one nirta_*.deb must come out, or m_deb would be ambiguous.
    const QStringList debs = QDir(out).entryList({QStringLiteral("nirta_*.deb")}, QDir::Files);
    QCOMPARE(debs.size(), 1);
    m_deb = QDir(out).filePath(debs.first());
    m_root = m_dir.filePath(QStringLiteral("root"));
    // dpkg-deb -x only unpacks files and runs no maintainer script; the layout tests read what
    // lands here.
    text = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), m_deb, m_root}, 60000, &code);
    QVERIFY2(code == 0, qPrintable(text));
    m_base = m_root + QStringLiteral("/opt/nirta");

    // The layout's owners and groups need root; the package's script runs as dpkg would run
    // it, twice, as on an upgrade.
    if (::geteuid() != 0)
        return;
    // dpkg-deb -e extracts the control area, the maintainer scripts included, into control.
    const QString control = m_dir.filePath(QStringLiteral("control"));
    text = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-e"), QDir(out).filePath(debs.first()), control}, 60000, &code);
    QVERIFY2(code == 0, qPrintable(text));
    // The first pass configures a new install. The second runs over the layout the first made, as
    // an upgrade would. Both must exit 0.
    for (int i = 0; i < 2; ++i) {
        // Before the upgrade: the transport made the station's identity, and an operator's link
        // stands where one of a level's trees should be.
        if (i == 1) {
            // Runs the unpacked nirta-stationid before the second pass, so the upgrade run meets a
            // station identity already there.
            text = run(m_base + QStringLiteral("/bin/nirta-stationid"), {}, 60000, &code);
            QVERIFY2(code == 0, qPrintable(text));
            QVERIFY(QDir().mkpath(outsideDir()));
            // Qt's permission flags are hexadecimal, one digit per class. 0x7755 is owner and user
            // rwx, group and others r-x, which is mode 0755; postinstFollowsNoLinkInALevel checks
            // that these stay.
            QVERIFY(QFile::setPermissions(outsideDir(), QFile::Permissions(0x7755)));
            // The real transit tree must go first, since QFile::link does not replace an existing
            // path.
            QVERIFY(QDir(plantedLink()).removeRecursively());
            QVERIFY(QFile::link(outsideDir(), plantedLink()));
        }
        QProcess postinst;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // DPKG_ROOT aims the script at the scratch root, the same variable dpkg sets for a --root
        // install.
        env.insert(QStringLiteral("DPKG_ROOT"), m_root);
        postinst.setProcessEnvironment(env);
        postinst.setProcessChannelMode(QProcess::MergedChannels);
        // The script gets the configure argument dpkg passes on both install and upgrade.
        postinst.start(QStringLiteral("sh"), {control + QStringLiteral("/postinst"), QStringLiteral("configure")});
        QVERIFY(postinst.waitForFinished(60000));
        // Overwritten on each pass, so after the loop it holds the upgrade's output.
        m_upgradeOutput = QString::fromUtf8(postinst.readAll());
        QVERIFY2(postinst.exitCode() == 0, qPrintable(m_upgradeOutput));
    }
    // Reached only after both passes succeeded. A failed check returns early, and the tests that
    // need the layout then skip.
    m_laidOut = true;
    // The scratch root lies in a directory of root's own: the operators must reach it.
    QVERIFY(QFile::setPermissions(m_dir.path(), QFile::Permissions(0x7755)));
    QVERIFY(QFile::setPermissions(m_root, QFile::Permissions(0x7755)));
    // nirtaop1 needs nirta and nirta1, and nirtaop2 needs nirta and nirta2. If either lacks one,
    // the operator tests skip instead of failing.
    m_operators = inGroup(operators[0], QStringLiteral("nirta")) && inGroup(operators[0], QStringLiteral("nirta1"))
        && inGroup(operators[1], QStringLiteral("nirta")) && inGroup(operators[1], QStringLiteral("nirta2"));
}

void TestPackage::cleanupTestCase()
{
    // Daemons still running from operatorsWorkAtTheirLevels get ten seconds to end on SIGTERM
    // before SIGKILL.
    for (QProcess *p : {&m_transport, &m_security}) {
        if (p->state() == QProcess::NotRunning)
            continue;
        p->terminate();
        if (!p->waitForFinished(10000))
            p->kill();
    }
    killLeftovers();
}

void TestPackage::killLeftovers()
{
    // The trailing slash keeps a sibling such as /tmp/abc-x from matching a scratch directory
    // /tmp/abc.
    const QString mine = m_dir.path() + QLatin1Char('/');
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        // Entries like self give toInt() 0 and are skipped. A process whose exe link cannot be
        // read has an empty target and is left alone. This catches the detached transport and
        // daemons of a failed test.
        if (pid.toInt() > 0 && QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget().startsWith(mine))
            ::kill(pid.toInt(), SIGKILL);
    }
}

void TestPackage::writePorts(const QString &base)
{
    // QSettings writes the file when ini goes out of scope at the end of the function.
    QSettings ini(base + QStringLiteral("/settings/settings.ini"), QSettings::IniFormat);
    // Each of the four ports gets a fresh free port, so a run neither uses the defaults nor
    // collides with daemons of another run.
    ini.setValue(QStringLiteral("Ports/singleAppIpcPort"), TestInstallation::freePort());
    ini.setValue(QStringLiteral("Ports/securityDaemonIpc"), TestInstallation::freePort());
    ini.setValue(QStringLiteral("Ports/transportIpc"), TestInstallation::freePort());
    ini.setValue(QStringLiteral("Ports/transportStation"), TestInstallation::freePort());
    ini.setValue(QStringLiteral("Transport/stationAddress"), QStringLiteral("127.0.0.1"));
}

void TestPackage::packageHoldsTheInstallation_data()
{
    // The seven programs must be executable regular files. Every other row must exist and must not
    // count as an executable file, which directories satisfy because isFile is false.
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("executable");
    for (const char *exe : {"bin/nirta", "bin/nirta-securityd", "bin/nirta-transportd", "bin/nirta-demoabonents", "bin/nirta-stationid",
                            "bin/nirta-brokersetup", "bin/nirta-levelrights"})
        QTest::newRow(exe) << QStringLiteral("opt/nirta/") + QLatin1String(exe) << true;
    QTest::newRow("help collection") << QStringLiteral("opt/nirta/bin/help.qhc") << false;
    QTest::newRow("help contents") << QStringLiteral("opt/nirta/bin/nirta.qch") << false;
    QTest::newRow("IP channel plug-in") << QStringLiteral("opt/nirta/bin/channelSettingsPlugins/ipchannel.so") << false;
    QTest::newRow("AMQP channel plug-in") << QStringLiteral("opt/nirta/bin/channelSettingsPlugins/amqpchannel.so") << false;
    QTest::newRow("sound library") << QStringLiteral("opt/nirta/bin/nirtasound.so") << false;
    QTest::newRow("settings") << QStringLiteral("opt/nirta/settings") << false;
    QTest::newRow("data") << QStringLiteral("opt/nirta/data") << false;
    QTest::newRow("desktop entry") << QStringLiteral("usr/share/applications/nirta.desktop") << false;
    QTest::newRow("icon") << QStringLiteral("usr/share/icons/hicolor/32x32/apps/nirta.png") << false;
    QTest::newRow("copyright") << QStringLiteral("usr/share/doc/nirta/copyright") << false;
    QTest::newRow("changelog") << QStringLiteral("usr/share/doc/nirta/changelog.gz") << false;
    QTest::newRow("security unit") << QStringLiteral("lib/systemd/system/nirta-securityd.service") << false;
    QTest::newRow("transport unit") << QStringLiteral("lib/systemd/system/nirta-transportd.service") << false;
}

void TestPackage::packageHoldsTheInstallation()
{
    QFETCH(QString, path);
    QFETCH(bool, executable);
    const QFileInfo info(QDir(m_root).filePath(path));
    QVERIFY2(info.exists(), qPrintable(path));
    // A directory is executable but not a file, so it yields false and matches its row.
    QCOMPARE(info.isExecutable() && info.isFile(), executable);
}

void TestPackage::desktopEntryIsValid()
{
    int code = 0;
    const QString entry = m_root + QStringLiteral("/usr/share/applications/nirta.desktop");
    const QString text = run(QStringLiteral("desktop-file-validate"), {entry}, 30000, &code);
    // Passes only with exit code 0 and no output at all, so warnings fail as well.
    QVERIFY2(code == 0 && text.trimmed().isEmpty(), qPrintable(text));
    // Read as lines: a value with commas is one text here, not a list.
    QFile f(entry);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QMap<QString, QString> keys;
    // Each line is split at its first '='. A line without one maps its whole text to an empty
    // value, and a repeated key keeps its last value.
    for (const QString &line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n')))
        keys.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1));
    // The entry must start the program by its absolute /opt path, since the installation lies
    // outside PATH.
    QCOMPARE(keys.value(QStringLiteral("Exec")), QStringLiteral("/opt/nirta/bin/nirta"));
    QCOMPARE(keys.value(QStringLiteral("Name[ru]")), QStringLiteral("Нирта: рабочее место оператора"));
    QVERIFY(keys.value(QStringLiteral("Comment[ru]")).startsWith(QStringLiteral("Составление, отправка")));
}

void TestPackage::iconIsTheSizeOfItsFolder()
{
    // Every size folder under hicolor is searched, so an icon in any other folder also counts.
    const QDir hicolor(m_root + QStringLiteral("/usr/share/icons/hicolor"));
    int icons = 0;
    for (const QString &size : hicolor.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QDir apps(hicolor.filePath(size + QStringLiteral("/apps")));
        for (const QString &name : apps.entryList({QStringLiteral("*.png")}, QDir::Files)) {
            QFile f(apps.filePath(name));
            QVERIFY(f.open(QIODevice::ReadOnly));
            // The PNG header's first chunk: width and height, big-endian, from byte 16.
            const QByteArray head = f.read(24);
            QCOMPARE(head.mid(12, 4), QByteArray("IHDR"));
            const auto number = [&head](int at) { return qFromBigEndian<quint32>(head.constData() + at); };
            QCOMPARE(QStringLiteral("%1x%2").arg(number(16)).arg(number(20)), size);
            ++icons;
        }
    }
    // Exactly one PNG in the whole theme tree.
    QCOMPARE(icons, 1);
}

void TestPackage::documentsOfThePackage()
{
    int code = 0;
    // The Version field of the .deb, trimmed of the newline dpkg-deb prints after it.
    const QString version = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), m_deb, QStringLiteral("Version")}, 30000, &code).trimmed();
    QCOMPARE(code, 0);
    // The changelog's newest entry is the version packaged.
    const QString changelog =
        run(QStringLiteral("gzip"), {QStringLiteral("-dc"), m_root + QStringLiteral("/usr/share/doc/nirta/changelog.gz")}, 30000, &code);
    QCOMPARE(code, 0);
    // A changelog entry opens with "nirta (V) " for version V. Only the first 200 characters are
    // shown on failure.
    QVERIFY2(changelog.startsWith(QStringLiteral("nirta (%1) ").arg(version)), qPrintable(changelog.left(200)));
    // Our licence and those of what the programs use and carry.
    QFile copyright(m_root + QStringLiteral("/usr/share/doc/nirta/copyright"));
    QVERIFY(copyright.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(copyright.readAll());
    for (const char *part : {"Files: *\nCopyright: 2026 The Nirta developers\nLicense: Expat", "License: LGPL-3", "Qt 5",
                             "SQLite", "License: Zlib", "Tango", "License: public-domain", "Files: resources/sounds/ring.mp3"})
        QVERIFY2(text.contains(QLatin1String(part)), part);
    // F1 opens the help viewer: a clean machine gets it with the package.
    const QString depends = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), m_deb, QStringLiteral("Depends")}, 30000, &code);
    QStringList names;
    // Depends is split at commas and each relation cut at its first space. A relation with a
    // version constraint gives its bare name, and "a | b" gives only a.
    for (const QString &relation : depends.split(QLatin1Char(',')))
        names << relation.trimmed().section(QLatin1Char(' '), 0, 0);
    for (const QString &package : {QStringLiteral("qt5-assistant"), QStringLiteral("init-system-helpers"), QStringLiteral("passwd")})
        QVERIFY2(names.contains(package), qPrintable(depends));
}

void TestPackage::lintianFindsOnlyTheOptLayout()
{
    // The installation in /opt is its own, on purpose; every other error is ours.
    int code = 0;
    // --fail-on none keeps lintian's exit code 0 whatever it reports, so a nonzero code means it
    // did not run. --tag-display-limit 0 has every occurrence of a tag printed.
    const QString text = run(QStringLiteral("lintian"),
                             {QStringLiteral("--fail-on"), QStringLiteral("none"), QStringLiteral("--tag-display-limit"), QStringLiteral("0"), m_deb},
                             300000, &code);
    QVERIFY2(code == 0, qPrintable(QStringLiteral("lintian did not run (scripts/install-deps installs it): ") + text));
    QStringList errors;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        // Only lintian's error lines, prefixed "E: ", are gathered; warnings pass. An error naming
        // dir-or-file-in-opt is the one let through.
        if (line.startsWith(QStringLiteral("E: ")) && !line.contains(QStringLiteral(" dir-or-file-in-opt ")))
            errors << line;
    }
    QVERIFY2(errors.isEmpty(), qPrintable(errors.join(QLatin1Char('\n'))));
    // The opt tag must still be reported, which shows lintian really examined the package.
    QVERIFY2(text.contains(QStringLiteral("dir-or-file-in-opt")), qPrintable(text));
}

void TestPackage::transportUnitRestartsItAlone()
{
    const QString units = m_root + QStringLiteral("/lib/systemd/system");
    QFile unit(units + QStringLiteral("/nirta-transportd.service"));
    QVERIFY(unit.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(unit.readAll()).split(QLatin1Char('\n'));
    QVERIFY(lines.contains(QStringLiteral("ExecStart=/opt/nirta/bin/nirta-transportd")));
    QVERIFY(lines.contains(QStringLiteral("Restart=on-failure")));
    // systemd alone keeps track of the process: no pid file a detached stop could act on.
    QVERIFY(lines.filter(QStringLiteral("nirtaTransport.pid")).isEmpty());

    // Where systemd runs (a directory stands for it here), the installed transport goes
    // through this unit and its restarts are left to it; a copy of the installation
    // elsewhere, which this unit does not run, is started detached as before.
    QTemporaryDir running;
    // An existing directory here is what systemdUnit takes as a running systemd.
    QVERIFY(running.isValid());
    Platform::SystemdPaths paths;
    paths.runtimeDir = running.path();
    paths.unitDirs = QStringList{units};
    // With the runtime directory present and the package's unit directory searched, the path named
    // in ExecStart resolves to its unit.
    QCOMPARE(Platform::systemdUnit(QStringLiteral("/opt/nirta/bin/nirta-transportd"), paths),
             QStringLiteral("nirta-transportd.service"));
    // The scratch copy's path is not the one ExecStart names, so it gets no unit and would be
    // started detached.
    QCOMPARE(Platform::systemdUnit(m_base + QStringLiteral("/bin/nirta-transportd"), paths), QString());
    // A runtime directory that does not exist means no running systemd; then even the installed
    // path gets no unit.
    paths.runtimeDir = running.filePath(QStringLiteral("absent"));
    QCOMPARE(Platform::systemdUnit(QStringLiteral("/opt/nirta/bin/nirta-transportd"), paths), QString());
}

void TestPackage::installedInterfaceRunsAgainstInstalledDaemons()
{
    // Ports of its own, never the defaults, and a temporary directory of its own.
    writePorts();
    // TMPDIR lies in the scratch directory, and the offscreen platform lets the interface start
    // without a display.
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
    // The interface starts only after both daemons logged that they listen, so its first
    // connection attempts have a peer.
    QVERIFY(waitFor([&] { return logOf(m_base, QStringLiteral("nirta-securityd")).contains(QStringLiteral("слушает порт")); }, 15000));
    QVERIFY(waitFor([&] { return logOf(m_base, QStringLiteral("nirta-transportd")).contains(QStringLiteral("слушает порт")); }, 15000));
    ui.start(m_base + QStringLiteral("/bin/nirta"), QStringList());
    QVERIFY(ui.waitForStarted(10000));
    // The results are held and checked only after every process is stopped, so a failed check
    // leaves nothing running.
    const bool linked = waitFor([&] { return logOf(m_base, QStringLiteral("nirta-transportd")).contains(QStringLiteral("Подключился интерфейс")); }, 60000);
    const bool secured = waitFor([&] { return logOf(m_base, QStringLiteral("nirta-securityd")).contains(QStringLiteral("Подключился клиент")); }, 30000);
    // Read before the processes end; its tail is shown if either connection is missing.
    const QString uiLog = logOf(m_base, QStringLiteral("nirta"));
    for (QProcess *p : {&ui, &transport, &security}) {
        p->terminate();
        if (!p->waitForFinished(10000))
            p->kill();
    }
    QVERIFY2(linked, qPrintable(uiLog.right(2000)));
    QVERIFY2(secured, qPrintable(uiLog.right(2000)));
}

void TestPackage::postinstGivesEachLevelItsGroup_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("group");
    QTest::addColumn<int>("mode");
    // Mode 02750 sets setgid so new entries take the group nirta; the group may read and traverse,
    // others nothing.
    for (const char *dir : {"settings", "settings/sounds", "log", "data"})
        QTest::newRow(dir) << QString::fromLatin1(dir) << QStringLiteral("nirta") << 02750;
    // The operators read the station's certificate, never its private key.
    QTest::newRow("station key") << QStringLiteral("settings/station.key") << QStringLiteral("nirta") << 0600;
    QTest::newRow("station certificate") << QStringLiteral("settings/station.crt") << QStringLiteral("nirta") << 0640;
    for (int level = 0; level < 4; ++level) {
        const QString group = QStringLiteral("nirta%1").arg(level);
        // Each level N from 0 to 3 gives five rows. For level 2: data/2, data/2/messages/input,
        // data/2/messages/draft, data/2/tasks/toTransport and data/2/log, all in group nirta2 with
        // mode 02770, writable by the group and closed to others.
        for (const char *dir : {"", "/messages/input", "/messages/draft", "/tasks/toTransport", "/log"}) {
            const QString path = QStringLiteral("data/%1%2").arg(level).arg(QLatin1String(dir));
            QTest::newRow(qPrintable(path)) << path << group << 02770;
        }
        // The level's journal database is a plain file, read-write for the level's group.
        const QString journal = QStringLiteral("data/%1/journals_2.2.db").arg(level);
        QTest::newRow(qPrintable(journal)) << journal << group << 0660;
    }
}

void TestPackage::postinstGivesEachLevelItsGroup()
{
    if (!m_laidOut)
        QSKIP("the package's postinst runs as root only");
    QFETCH(QString, path);
    QFETCH(QString, group);
    QFETCH(int, mode);
    struct stat st{};
    // lstat reports a planted link as the link itself, not as what it points to.
    QCOMPARE(::lstat(QFile::encodeName(QDir(m_base).filePath(path)).constData(), &st), 0);
    // Every row must be owned by root.
    QCOMPARE(st.st_uid, uid_t(0));
    const struct group *gr = ::getgrgid(st.st_gid);
    // A gid without a name is compared as its number, which never equals a group name and so fails
    // visibly.
    QCOMPARE(gr ? QString::fromLocal8Bit(gr->gr_name) : QString::number(st.st_gid), group);
    // The mask keeps setuid, setgid, sticky and permission bits and drops the file type. The octal
    // strings make a failure read as, say, 2750 against 2770.
    QCOMPARE(QString::number(st.st_mode & 07777, 8), QString::number(mode, 8));
}

void TestPackage::postinstFollowsNoLinkInALevel()
{
    if (!m_laidOut)
        QSKIP("the package's postinst runs as root only");
    // Root's directory outside stays as it was, nothing is made in it, and the administrator
    // hears of the level that could not be finished.
    struct stat st{};
    QCOMPARE(::lstat(QFile::encodeName(outsideDir()).constData(), &st), 0);
    // Still root's group and mode 755 as initTestCase set them: the postinst changed nothing
    // through the link.
    QCOMPARE(st.st_gid, gid_t(0));
    QCOMPARE(QString::number(st.st_mode & 07777, 8), QStringLiteral("755"));
    // Hidden entries count too, so the directory must be entirely empty.
    QCOMPARE(QDir(outsideDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    // The link itself was left in place, not replaced by a new tree.
    QVERIFY(QFileInfo(plantedLink()).isSymLink());
    // The upgrade's output must name the link and report level 3 as not put back.
    QVERIFY2(m_upgradeOutput.contains(plantedLink()), qPrintable(m_upgradeOutput));
    QVERIFY2(m_upgradeOutput.contains(QStringLiteral("the level(s) 3 of %1/data could not all be put back").arg(m_base)),
             qPrintable(m_upgradeOutput));
}

void TestPackage::runInterfaceAs(const QString &user)
{
    // A home, a configuration directory and a temporary directory of the operator's own.
    const QString home = operatorHome(user);
    // The config and tmp directories are made first, then handed over with the home in one
    // recursive chown.
    for (const QString &dir : {home + QStringLiteral("/config"), home + QStringLiteral("/tmp")})
        QVERIFY(QDir().mkpath(dir));
    // Owning the home lets the interface, running as the operator, write its configuration there.
    QCOMPARE(QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"), user, home}), 0);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("TMPDIR"), home + QStringLiteral("/tmp"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("NIRTA_MESSAGEBOX_ANSWER"), QStringLiteral("ok"));
    // The caller's runtime directory belongs to root, not to the operator; without the variable Qt
    // picks its own.
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    QProcess ui;
    ui.setProcessEnvironment(env);
    // Started through setpriv, so the interface runs with the operator's uid, gid and groups.
    ui.start(QStringLiteral("setpriv"), asUser(user, {m_base + QStringLiteral("/bin/nirta")}));
    QVERIFY(ui.waitForStarted(10000));
    // Both daemons must log a connection naming this very user, so lines an earlier operator left
    // cannot satisfy the wait.
    const bool seen = waitFor(
        [&] {
            return logOf(m_base, QStringLiteral("nirta-securityd")).contains(QStringLiteral("Подключился клиент: пользователь ") + user)
                && logOf(m_base, QStringLiteral("nirta-transportd")).contains(QStringLiteral("Подключился интерфейс: пользователь ") + user);
        },
        60000);
    // The operator's window state goes to the operator's own ui.ini, not to the installation.
    const QString ownUi = home + QStringLiteral("/config/nirta/ui.ini");
    // A fresh QSettings on each poll rereads the file. The key MainWindow/tab appearing shows the
    // interface wrote its window state there.
    const bool ownUiWritten = waitFor([&] { return QSettings(ownUi, QSettings::IniFormat).contains(QStringLiteral("MainWindow/tab")); }, 30000);
    ui.terminate();
    if (!ui.waitForFinished(10000))
        ui.kill();
    // The interface's stderr is not merged here, so it is read on its own for the failure message.
    QVERIFY2(seen, qPrintable(QString::fromUtf8(ui.readAllStandardError()).right(3000)));
    QVERIFY(ownUiWritten);
    struct stat st{};
    QCOMPARE(::stat(QFile::encodeName(ownUi).constData(), &st), 0);
    // The operator's ui.ini belongs to the operator, not root.
    QCOMPARE(QString::fromLocal8Bit(::getpwuid(st.st_uid)->pw_name), user);
    // The installation's settings hold no ui.ini, which this test removed before the operators
    // ran.
    QVERIFY(!QFile::exists(m_base + QStringLiteral("/settings/ui.ini")));
}

void TestPackage::operatorsWorkAtTheirLevels()
{
    if (!m_laidOut || !m_operators)
        QSKIP("needs the package's postinst (root) and the operators nirtaop1, nirtaop2 (scripts/install-deps)");
    // Fresh ports, so these daemons collide neither with the ones the previous test stopped nor
    // with any others.
    writePorts();
    // As an administrator leaves it: root's alone to write, the operators' to read.
    QVERIFY(QFile::setPermissions(m_base + QStringLiteral("/settings/settings.ini"),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    // A message for level 2 arrives as soon as an interface is there.
    const QJsonObject event{{QStringLiteral("after"), 0},
                            {QStringLiteral("type"), QStringLiteral("inputMessage")},
                            {QStringLiteral("level"), 2},
                            {QStringLiteral("sender"), QStringLiteral("Узел Север")},
                            {QStringLiteral("receivers"), QJsonArray{QStringLiteral("Пост-1")}},
                            {QStringLiteral("title"), QStringLiteral("Сводка второго уровня")},
                            {QStringLiteral("text"), QStringLiteral("Только для второго уровня")}};
    // The scenario file lies in the scratch directory and reaches the transport through
    // --scenario.
    QFile scenario(m_dir.filePath(QStringLiteral("scenario.json")));
    QVERIFY(scenario.open(QIODevice::WriteOnly));
    scenario.write(QJsonDocument(QJsonObject{{QStringLiteral("events"), QJsonArray{event}}}).toJson());
    scenario.close();
    // A client of the daemon beside the installed programs, where it finds the ports.
    const QString client = m_base + QStringLiteral("/bin/securityclient");
    // Any earlier copy goes first, since QFile::copy does not overwrite.
    QFile::remove(client);
    // The copy keeps the original's permission bits, so it stays executable.
    QVERIFY(QFile::copy(QStringLiteral(SECURITYCLIENT_PATH), client));
    QVERIFY(QFile::setPermissions(client, QFile(QStringLiteral(SECURITYCLIENT_PATH)).permissions()));

    // The root interface of the test before wrote the installation's ui.ini: the operators must
    // not.
    QFile::remove(m_base + QStringLiteral("/settings/ui.ini"));

    // The previous test's daemons logged to the same files, so a daemon counts as up when the
    // number of listening lines grows past what was there. For example, 1 before means waiting for
    // 2.
    const auto listening = [this](const QString &program) {
        return logOf(m_base, program).count(QStringLiteral("слушает порт"));
    };
    const int securityListened = listening(QStringLiteral("nirta-securityd"));
    const int transportListened = listening(QStringLiteral("nirta-transportd"));
    m_security.start(m_base + QStringLiteral("/bin/nirta-securityd"), QStringList());
    m_transport.start(m_base + QStringLiteral("/bin/nirta-transportd"), {QStringLiteral("--scenario"), scenario.fileName()});
    QVERIFY(waitFor([&] { return listening(QStringLiteral("nirta-securityd")) > securityListened; }, 15000));
    QVERIFY(waitFor([&] { return listening(QStringLiteral("nirta-transportd")) > transportListened; }, 15000));

    // Each operator's interface comes up at the operator's level and works through the
    // security daemon; the level-2 message arrives meanwhile.
    runInterfaceAs(operators[1]);
    // Awaited after the level-2 operator's interface ran: the transport must log that it accepted
    // the scenario's message.
    QVERIFY(waitFor([&] { return logOf(m_base, QStringLiteral("nirta-transportd")).contains(QStringLiteral("Принято сообщение 'Сводка второго уровня'")); }, 15000));
    runInterfaceAs(operators[0]);
    // Each interface logged its start together with its level, 2 for nirtaop2 and 1 for nirtaop1.
    QVERIFY(logOf(m_base, QStringLiteral("nirta")).contains(QStringLiteral("Запуск приложения. Уровень секретности 2.")));
    QVERIFY(logOf(m_base, QStringLiteral("nirta")).contains(QStringLiteral("Запуск приложения. Уровень секретности 1.")));

    // What the operators' programs left on their levels, for the next test to reach for.
    const auto found = [this](const QString &dir, const QString &pattern) {
        return !QDir(QDir(m_base).filePath(dir)).entryList({pattern}, QDir::Files).isEmpty();
    };
    QVERIFY(found(QStringLiteral("data/2/log"), QStringLiteral("nirta_nirtaop2_*.log")));
    QVERIFY(found(QStringLiteral("data/1/log"), QStringLiteral("nirta_nirtaop1_*.log")));
    // The scenario's single event left exactly one message directory in level 2's input.
    QCOMPARE(QDir(m_base + QStringLiteral("/data/2/messages/input")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);

    // Both write generalSettings.ini through the daemon, and it stays root's alone; the
    // daemon keeps each to the levels it can enter itself.
    const QString general = m_base + QStringLiteral("/settings/generalSettings.ini");
    // After each operator's write through the client, the file must name that operator as the
    // writer.
    for (const QString &user : operators) {
        int code = 0;
        const QString written =
            run(QStringLiteral("setpriv"),
                asUser(user, {client, QStringLiteral("writeFile"), general, QStringLiteral("[Test]\nwriter=") + user}), 30000, &code);
        QVERIFY2(code == 0, qPrintable(written));
        QCOMPARE(QSettings(general, QSettings::IniFormat).value(QStringLiteral("Test/writer")).toString(), user);
        QProcess p;
        p.start(QStringLiteral("setpriv"), asUser(user, {client, QStringLiteral("script")}));
        QVERIFY(p.waitForStarted(10000));
        // own and other are the levels: nirtaop1 asks for journals 1 then 2, nirtaop2 for 2 then
        // 1.
        const QString own = user == operators[0] ? QStringLiteral("1") : QStringLiteral("2");
        const QString other = user == operators[0] ? QStringLiteral("2") : QStringLiteral("1");
        // The client's script mode reads one tab-separated request per line. Closing the write
        // channel ends its input so it can finish.
        p.write(QStringLiteral("journal\t%1\njournal\t%2\n").arg(own, other).toUtf8());
        p.closeWriteChannel();
        QVERIFY(p.waitForFinished(30000));
        const QStringList answers = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'));
        // The first answer, for the operator's own level, is OK. The second must refuse the other
        // level.
        QCOMPARE(answers.value(0), QStringLiteral("OK"));
        QVERIFY2(answers.value(1).contains(QStringLiteral("нет доступа к уровню секретности %1").arg(other)),
                 qPrintable(answers.value(1)));
        struct stat st{};
        QCOMPARE(::stat(QFile::encodeName(general).constData(), &st), 0);
        // Writes through the daemon leave generalSettings.ini root's own with mode 0640.
        QCOMPARE(st.st_uid, uid_t(0));
        QCOMPARE(QString::number(st.st_mode & 07777, 8), QStringLiteral("640"));
    }
}

void TestPackage::operatorsReachOnlyTheirLevel_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("allowed");
    const QString op1 = operators[0];
    const QString op2 = operators[1];
    // The shell expands the glob as the operator. When the input directory cannot be listed, the
    // pattern stays literal and cat fails.
    const QString message2 = QStringLiteral("cat data/2/messages/input/*/message.info");
    QTest::newRow("level 1 lists level 2's messages") << op1 << QStringLiteral("ls data/2/messages/input") << false;
    QTest::newRow("level 1 reads level 2's message") << op1 << message2 << false;
    QTest::newRow("level 1 reads level 2's journal") << op1 << QStringLiteral("cat data/2/journals_2.2.db") << false;
    QTest::newRow("level 1 reads level 2's log") << op1 << QStringLiteral("cat data/2/log/nirta_nirtaop2_*.log") << false;
    QTest::newRow("level 1 writes level 2") << op1 << QStringLiteral("touch data/2/messages/output/x") << false;
    QTest::newRow("level 2 writes level 1") << op2 << QStringLiteral("touch data/1/messages/output/x") << false;
    QTest::newRow("level 2 reads level 1's log") << op2 << QStringLiteral("cat data/1/log/nirta_nirtaop1_*.log") << false;
    // Only the level-2 operator may read the message the scenario put in level 2.
    QTest::newRow("level 2 reads its message") << op2 << message2 << true;
    // touch then rm: the operator can make and remove entries in its own drafts, and the row
    // leaves nothing behind.
    QTest::newRow("level 1 writes its level")
        << op1 << QStringLiteral("touch data/1/messages/draft/x && rm data/1/messages/draft/x") << true;
    // Rows every operator gets: settings and the daemons' logs are read-only to them, and neither
    // level 0 nor the top of data takes new entries.
    const QList<std::tuple<const char *, QString, bool>> everyone = {
        {"writes settings.ini", QStringLiteral("echo >>settings/settings.ini"), false},
        {"writes generalSettings.ini", QStringLiteral("echo >>settings/generalSettings.ini"), false},
        {"makes a settings file", QStringLiteral("touch settings/abonents.conf"), false},
        {"reads settings.ini", QStringLiteral("cat settings/settings.ini"), true},
        {"writes level 0", QStringLiteral("touch data/0/x"), false},
        {"makes a level", QStringLiteral("mkdir data/4"), false},
        {"writes the daemons' logs", QStringLiteral("touch log/x"), false},
        {"reads the daemons' logs", QStringLiteral("ls log"), true},
    };
    // Row names join user and action, for example "nirtaop1 writes settings.ini".
    for (const QString &user : operators) {
        for (const auto &[what, command, allowed] : everyone)
            QTest::newRow(qPrintable(user + QLatin1Char(' ') + QLatin1String(what))) << user << command << allowed;
    }
}

void TestPackage::operatorsReachOnlyTheirLevel()
{
    if (!m_laidOut || !m_operators)
        QSKIP("needs the package's postinst (root) and the operators nirtaop1, nirtaop2 (scripts/install-deps)");
    QFETCH(QString, user);
    QFETCH(QString, command);
    QFETCH(bool, allowed);
    QProcess p;
    // The commands use paths relative to the installation.
    p.setWorkingDirectory(m_base);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("setpriv"), asUser(user, {QStringLiteral("sh"), QStringLiteral("-c"), command}));
    QVERIFY(p.waitForFinished(10000));
    // Allowed means exit code 0 after a normal exit; anything else counts as denied. A mismatch
    // shows the command's output.
    QVERIFY2((p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0) == allowed, p.readAll().constData());
}

QString TestPackage::lifeCycleUnavailable()
{
    // A non-root run gets its reason each time and never creates m_etc.
    if (::geteuid() != 0)
        return QStringLiteral("dpkg installs as root only");
    // A set m_etc means the check was already made; the stored reason, empty on success, is
    // returned.
    if (!m_etc.isEmpty())
        return m_lifeCycleUnavailable;
    m_etc = m_dir.filePath(QStringLiteral("etc"));
    int code = 0;
    // cp -a of /etc/. copies the contents with owners and modes into the private directory.
    QString text = run(QStringLiteral("cp"), {QStringLiteral("-a"), QStringLiteral("/etc/."), m_etc}, 60000, &code);
    if (code == 0)
        text = withPrivateEtc({QStringLiteral("true")}, &code);
    if (code != 0)
        m_lifeCycleUnavailable = QStringLiteral("no private /etc for dpkg here (unshare, mount --bind): ") + text;
    return m_lifeCycleUnavailable;
}

QString TestPackage::withPrivateEtc(const QStringList &command, int *exitCode)
{
    // unshare --mount with private propagation gives the shell its own mount namespace. The bind
    // of m_etc over /etc is seen only by that command and ends with it. The shell gets m_etc as $0
    // and the command as $@, so {getent, group, nirta} runs getent group nirta against the copy.
    return run(QStringLiteral("unshare"),
               QStringList{QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"), QStringLiteral("--"),
                           QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("mount --bind \"$0\" /etc && exec \"$@\""), m_etc}
                   + command,
               120000, exitCode);
}

QString TestPackage::dpkg(const QStringList &args)
{
    int code = 0;
    // --root keeps dpkg's database and files under m_lifeRoot. --force-script-chrootless runs the
    // maintainer scripts on this system without a chroot. --force-depends lets an install go ahead
    // although the empty database satisfies no dependency.
    const QString text = withPrivateEtc(QStringList{QStringLiteral("dpkg"), QStringLiteral("--root=") + m_lifeRoot,
                                                    QStringLiteral("--force-script-chrootless"), QStringLiteral("--force-depends")}
                                            + args,
                                        &code);
    // Failure is reported in the text with a FAILED prefix, so callers check with startsWith and
    // can print the whole output.
    if (code != 0)
        return QStringLiteral("FAILED (%1): %2").arg(code).arg(text);
    return text;
}

void TestPackage::freshRoot()
{
    // Roots are numbered from 1 inside the scratch directory.
    m_lifeRoot = m_dir.filePath(QStringLiteral("life%1").arg(++m_lifeRoots));
    // The directories dpkg expects under its admin directory, plus var/log for its log.
    for (const char *dir : {"var/lib/dpkg/info", "var/lib/dpkg/updates", "var/lib/dpkg/triggers", "var/log"})
        QVERIFY(QDir().mkpath(m_lifeRoot + QLatin1Char('/') + QLatin1String(dir)));
    // An empty status file is an empty package database.
    QFile status(m_lifeRoot + QStringLiteral("/var/lib/dpkg/status"));
    QVERIFY(status.open(QIODevice::WriteOnly));
    status.close();
    int code = 0;
    // Every package group is deleted from the private /etc, and errors are ignored for groups
    // already absent. Each root therefore starts with none, and the machine's /etc is never
    // touched.
    const QString text = withPrivateEtc(
        {QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("for g in %1; do groupdel $g 2>/dev/null; done; true").arg(packageGroups.join(QLatin1Char(' ')))},
        &code);
    QVERIFY2(code == 0, qPrintable(text));
    for (const QString &group : packageGroups)
        QVERIFY(!groupThere(group));
}

bool TestPackage::groupThere(const QString &name)
{
    int code = 0;
    // getent exits 0 only when the private /etc has the group.
    withPrivateEtc({QStringLiteral("getent"), QStringLiteral("group"), name}, &code);
    return code == 0;
}

void TestPackage::startDaemon(QProcess *process, const QString &program)
{
    // Counts listening lines under the life-cycle root, so a start is detected even when earlier
    // starts already logged.
    const auto listened = [this, &program] { return logOf(lifeBase(), program).count(QStringLiteral("слушает порт")); };
    const int before = listened();
    process->setProcessChannelMode(QProcess::MergedChannels);
    // Started directly from the root's installed bin, not through systemd.
    process->start(lifeBase() + QStringLiteral("/bin/") + program, QStringList());
    QVERIFY(process->waitForStarted(10000));
    QVERIFY2(waitFor([&] { return listened() > before; }, 15000), qPrintable(logOf(lifeBase(), program).right(2000)));
}

void TestPackage::upgradeAndRemoveStopEveryDaemon()
{
    const QString unavailable = lifeCycleUnavailable();
    if (!unavailable.isEmpty())
        QSKIP(qPrintable(unavailable));
    freshRoot();
    const QString base = lifeBase();
    // Installed: the groups made (and noted, for a purge), the units enabled, and the
    // administrator told what comes next.
    QString text = dpkg({QStringLiteral("-i"), m_deb});
    QVERIFY2(!text.startsWith(QStringLiteral("FAILED")), qPrintable(text));
    // The postinst's hints reach dpkg's output. NAME and nirtaN appear in them literally, as
    // placeholders for the administrator.
    for (const char *hint : {"adduser NAME nirta ", "adduser NAME nirtaN ", "no daemon was started"})
        QVERIFY2(text.contains(QLatin1String(hint)), qPrintable(text));
    for (const QString &group : packageGroups)
        QVERIFY(groupThere(group));
    // The record lists one group per line, in packageGroups order.
    QFile made(m_lifeRoot + QStringLiteral("/var/lib/nirta/groups"));
    QVERIFY(made.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(made.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts), packageGroups);
    // The links carry absolute paths as the installed system will see them, not paths into the
    // scratch root.
    const QString wants = m_lifeRoot + QStringLiteral("/etc/systemd/system/multi-user.target.wants/");
    for (const char *unit : {"nirta-securityd.service", "nirta-transportd.service"})
        QCOMPARE(QFileInfo(wants + QLatin1String(unit)).symLinkTarget(), QStringLiteral("/lib/systemd/system/") + QLatin1String(unit));

    // The security daemon started by hand and the transport started through it, as the status
    // bar does where systemd does not run: both go before an upgrade replaces their programs.
    writePorts(base);
    QProcess security;
    startDaemon(&security, QStringLiteral("nirta-securityd"));
    const QString client = base + QStringLiteral("/bin/securityclient");
    QVERIFY(QFile::copy(QStringLiteral(SECURITYCLIENT_PATH), client));
    QVERIFY(QFile::setPermissions(client, QFile(QStringLiteral(SECURITYCLIENT_PATH)).permissions()));
    int code = 0;
    // Asks the running security daemon to start the transport. A bare "RESULT:" is its success
    // answer.
    text = run(client, {QStringLiteral("daemonControl"), QStringLiteral("nirtaTransport"), QStringLiteral("start")}, 30000, &code);
    QCOMPARE(text.trimmed(), QStringLiteral("RESULT:"));
    // The transport started this way records its pid in data/nirtaTransport.pid. Its exe link must
    // be this root's transport.
    QFile pidFile(base + QStringLiteral("/data/nirtaTransport.pid"));
    QVERIFY(pidFile.open(QIODevice::ReadOnly));
    const QString proc = QStringLiteral("/proc/%1").arg(pidFile.readAll().trimmed().toInt());
    QCOMPARE(QFileInfo(proc + QStringLiteral("/exe")).symLinkTarget(), base + QStringLiteral("/bin/nirta-transportd"));
    QVERIFY(QFile::remove(client));

    // Installing the same .deb again is an upgrade, and it must stop the running daemons before
    // their programs are replaced.
    text = dpkg({QStringLiteral("-i"), m_deb});
    QVERIFY2(!text.startsWith(QStringLiteral("FAILED")), qPrintable(text));
    // dpkg's output must name the transport that was stopped.
    QVERIFY2(text.contains(QStringLiteral("Stopped %1/bin/nirta-transportd.").arg(base)), qPrintable(text));
    // The security daemon's QProcess ends because the upgrade stopped it.
    QVERIFY(security.waitForFinished(15000));
    // Gone, or a zombie nobody reaped yet (it has no program then).
    QCOMPARE(QFileInfo(proc + QStringLiteral("/exe")).symLinkTarget(), QString());

    // Removed: daemons started by hand stop too, and the units are masked until the package
    // comes back.
    QProcess transport;
    // Both daemons are started again by hand, this time for the removal.
    startDaemon(&security, QStringLiteral("nirta-securityd"));
    startDaemon(&transport, QStringLiteral("nirta-transportd"));
    text = dpkg({QStringLiteral("-r"), QStringLiteral("nirta")});
    QVERIFY2(!text.startsWith(QStringLiteral("FAILED")), qPrintable(text));
    QVERIFY(security.waitForFinished(15000));
    QVERIFY(transport.waitForFinished(15000));
    // The programs are gone after dpkg -r.
    QVERIFY(!QFileInfo::exists(base + QStringLiteral("/bin/nirta-transportd")));
    // Masking links each unit in the root's /etc/systemd/system to /dev/null.
    for (const char *unit : {"nirta-securityd.service", "nirta-transportd.service"})
        QCOMPARE(QFileInfo(m_lifeRoot + QStringLiteral("/etc/systemd/system/") + QLatin1String(unit)).symLinkTarget(),
                 QStringLiteral("/dev/null"));
}

void TestPackage::purgeKeepsMessagesAndJournals_data()
{
    QTest::addColumn<QString>("record");
    QTest::addColumn<QByteArray>("content");
    // A message file and a journal beginning with the SQLite header text. The purge must keep
    // either.
    QTest::newRow("a message") << QStringLiteral("data/1/messages/input/00000001/message.info") << QByteArray("message");
    QTest::newRow("a journal") << QStringLiteral("data/2/journals_2.2.db") << QByteArray("SQLite format 3");
}

void TestPackage::purgeKeepsMessagesAndJournals()
{
    QFETCH(QString, record);
    QFETCH(QByteArray, content);
    const QString unavailable = lifeCycleUnavailable();
    if (!unavailable.isEmpty())
        QSKIP(qPrintable(unavailable));
    freshRoot();
    const QString base = lifeBase();
    QString text = dpkg({QStringLiteral("-i"), m_deb});
    QVERIFY2(!text.startsWith(QStringLiteral("FAILED")), qPrintable(text));
    writePorts(base);
    // Planted after the install, as a record made while the package was in use.
    const QString kept = base + QLatin1Char('/') + record;
    QVERIFY(QDir().mkpath(QFileInfo(kept).absolutePath()));
    QFile f(kept);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
    f.close();

    text = dpkg({QStringLiteral("--purge"), QStringLiteral("nirta")});
    QVERIFY2(!text.startsWith(QStringLiteral("FAILED")), qPrintable(text));
    // settings and the daemons' log go with the purge.
    QVERIFY(!QFileInfo::exists(base + QStringLiteral("/settings")));
    QVERIFY(!QFileInfo::exists(base + QStringLiteral("/log")));
    // The record planted under data survives.
    QVERIFY(QFileInfo::exists(kept));
    // The purge tells the administrator why data stayed.
    QVERIFY2(text.contains(QStringLiteral("Kept %1/data: it holds messages or journals.").arg(base)), qPrintable(text));
    // The kept files' groups stay with them: removed, their numbers would pass to the next
    // groups made.
    for (const QString &group : packageGroups)
        QVERIFY(groupThere(group));
    // The groups record goes even though the groups stay.
    QVERIFY(!QFileInfo::exists(m_lifeRoot + QStringLiteral("/var/lib/nirta")));
    // Purge leaves neither the unit's mask nor its enablement link.
    QVERIFY(!QFileInfo(m_lifeRoot + QStringLiteral("/etc/systemd/system/nirta-transportd.service")).isSymLink());
    QVERIFY(!QFileInfo(m_lifeRoot + QStringLiteral("/etc/systemd/system/multi-user.target.wants/nirta-transportd.service")).isSymLink());
}

void TestPackage::purgeRemovesWhatThePackageMade()
{
    const QString unavailable = lifeCycleUnavailable();
    if (!unavailable.isEmpty())
        QSKIP(qPrintable(unavailable));
    // Looked up in the machine's real /etc, outside the private copy: these are the groups of the
    // same names the machine already had.
    QStringList machineGroups;
    for (const QString &group : packageGroups) {
        if (::getgrnam(group.toLocal8Bit().constData()))
            machineGroups << group;
    }
    freshRoot();
    const QString base = lifeBase();
    QString text = dpkg({QStringLiteral("-i"), m_deb});
    QVERIFY2(!text.startsWith(QStringLiteral("FAILED")), qPrintable(text));
    writePorts(base);
    // What operators may plant in their levels: links out of the installation, which a purge
    // removes as links and never follows.
    const QString victim = m_dir.filePath(QStringLiteral("victim"));
    // An outside directory holding one file, which the purge must not reach.
    QVERIFY(QDir().mkpath(victim));
    QFile v(victim + QStringLiteral("/precious"));
    QVERIFY(v.open(QIODevice::WriteOnly));
    v.close();
    // A link in level 2's drafts pointing at the outside directory.
    QVERIFY(QFile::link(victim, base + QStringLiteral("/data/2/messages/draft/00000009")));
    // Level 3's log tree is replaced by a link to the same directory; QFile::link would not
    // replace the existing tree.
    QVERIFY(QDir(base + QStringLiteral("/data/3/log")).removeRecursively());
    QVERIFY(QFile::link(victim, base + QStringLiteral("/data/3/log")));

    text = dpkg({QStringLiteral("--purge"), QStringLiteral("nirta")});
    QVERIFY2(!text.startsWith(QStringLiteral("FAILED")), qPrintable(text));
    // The base must be gone entirely, not even left behind as a dangling link.
    QVERIFY2(!QFileInfo::exists(base) && !QFileInfo(base).isSymLink(), qPrintable(text));
    // The file behind both links is still there.
    QVERIFY(QFileInfo::exists(victim + QStringLiteral("/precious")));
    // The purge names every group it removed, in packageGroups order.
    QVERIFY2(text.contains(QStringLiteral("Removed the groups: %1.").arg(packageGroups.join(QLatin1Char(' ')))), qPrintable(text));
    for (const QString &group : packageGroups)
        QVERIFY(!groupThere(group));
    QVERIFY(!QFileInfo::exists(m_lifeRoot + QStringLiteral("/var/lib/nirta")));
    // The machine's own groups never took part.
    for (const QString &group : qAsConst(machineGroups))
        QVERIFY(::getgrnam(group.toLocal8Bit().constData()));
}

// QTEST_GUILESS_MAIN runs the tests on a QCoreApplication. The interface under test runs in child
// processes with the offscreen platform.
QTEST_GUILESS_MAIN(TestPackage)
#include "tst_package.moc"
