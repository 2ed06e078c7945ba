// The local single-instance guard: the development switch and the first copy's line
// handling in process; handing arguments over, taking over from hung and dead copies and
// meeting a copy of another user across real processes.

#include "gui/singleapplicationhelper.h"
#include "gui/messagebox.h"
#include "tests/support/testinstallation.h"

#include <QApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QtTest>

#include <unistd.h>

namespace {

// The host executable's file name, used both for the hard link placed in each case's bin directory
// and as the application part of the expected socket name.
const QString hostName = QFileInfo(QStringLiteral(SINGLEAPP_HOST_PATH)).fileName();
// Whole lines the host prints about its guard; tests compare them exactly, so any change in
// spacing or order of fields breaks every cross-process case.
const QString stateFirst = QStringLiteral("STATE listening=1 runAnyway=0 dev=0");
const QString stateHandedOver = QStringLiteral("STATE listening=0 runAnyway=0 dev=0");
const QString stateDev = QStringLiteral("STATE listening=0 runAnyway=0 dev=1");
const QString stateRunAnyway = QStringLiteral("STATE listening=0 runAnyway=1 dev=0");
// The expected question text on the host's error output, where a box's line breaks appear as a
// backslash followed by 'n', hence the doubled backslash here.
const QByteArray askOtherUser = "[Внимание] Данное приложение запущено под другим пользователем\\n\\n"
                                "Желаете закрыть его и запустить у себя?";
// Printed only after the other user's copy was asked to close and did not end; otherUserCopy
// checks it appears exactly in that case.
const QByteArray askForce = "[Внимание] Не удалось дождаться завершения другой копии приложения\\n\\n"
                            "Желаете запустить свою копию приложения принудительно?\\n"
                            "(Внимание! Это может привести к нестабильной работе и потере данных)";

// One start of the host program in a test installation.
class Host
{
public:
    // Starts the process without waiting. The caller's variables are inserted after the default
    // answer, so a case can override NIRTA_MESSAGEBOX_ANSWER or TMPDIR. The working directory
    // defaults to the installation root, which is what the relative-path row of handOver relies
    // on.
    Host(const TestInstallation &installation, const QString &program, const QStringList &arguments,
         const QMap<QString, QString> &variables, const QString &workingDirectory = QString())
    {
        QProcessEnvironment env = installation.environment();
        // Any box a host shows is printed and answered instead of blocking the test.
        env.insert(QStringLiteral("NIRTA_MESSAGEBOX_ANSWER"), QStringLiteral("no"));
        for (auto it = variables.begin(); it != variables.end(); ++it)
            env.insert(it.key(), it.value());
        m_process.setProcessEnvironment(env);
        m_process.setWorkingDirectory(workingDirectory.isEmpty() ? installation.root() : workingDirectory);
        m_process.start(program, arguments);
    }
    // Kills a host still running when a case ends, including after a failed check, and waits up to
    // 5 s so it does not stay on into the next case.
    ~Host()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    Host(const Host &) = delete;
    Host &operator=(const Host &) = delete;

    QProcess &process() { return m_process; }

    // Returns every complete line since start, not only new ones. Splitting leaves the text after
    // the last newline as the final element and it is dropped. For example, "A\nB" gives ["A","B"]
    // and then ["A"]. With no output yet, [""] becomes an empty list.
    QStringList lines()
    {
        m_out += m_process.readAllStandardOutput();
        QStringList all = QString::fromUtf8(m_out).split(QLatin1Char('\n'));
        all.removeLast(); // the unfinished rest
        return all;
    }
    // Accumulates standard error so repeated calls see all of it, not just the latest chunk.
    QByteArray errors()
    {
        m_err += m_process.readAllStandardError();
        return m_err;
    }
    // Polls while running the event loop; only an exact whole-line match counts, not a substring.
    bool waitForLine(const QString &line, int timeoutMs = 10000)
    {
        return QTest::qWaitFor([&] { return lines().contains(line); }, timeoutMs);
    }
    // The first matching line in output order is stored; *line is written only on success.
    bool waitForLinePrefix(const QString &prefix, QString *line, int timeoutMs = 10000)
    {
        return QTest::qWaitFor(
            [&] {
                for (const QString &l : lines()) {
                    if (l.startsWith(prefix)) {
                        *line = l;
                        return true;
                    }
                }
                return false;
            },
            timeoutMs);
    }
    // The exit code, or -1 when the host does not end in time or crashes.
    int waitForExit(int timeoutMs = 15000)
    {
        // A timeout yields -1 without killing; the destructor does that later.
        if (!QTest::qWaitFor([&] { return m_process.state() == QProcess::NotRunning; }, timeoutMs))
            return -1;
        // Drains what is left in the pipes into the buffers so later lines() and errors() calls
        // see the full output.
        lines();
        errors();
        // A crash also gives -1, so it can never pass for exit code 0 or 64.
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }

private:
    QProcess m_process;
    QByteArray m_out;
    QByteArray m_err;
};

// Expects "SEND " followed by a JSON array; mid(5) skips those five characters. For example, 'SEND
// ["/a","/b"]' gives ["/a","/b"]. Text that is not an array yields an empty list, and a non-string
// element yields an empty string.
QStringList sentPaths(const QString &sendLine)
{
    const QJsonDocument doc = QJsonDocument::fromJson(sendLine.mid(5).toUtf8());
    QStringList paths;
    for (const QJsonValue &v : doc.array())
        paths.append(v.toString());
    return paths;
}

} // namespace

class TestSingleApplicationHelper : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void serverNameBelongsToTheInstallation();
    void developmentSwitch_data();
    void developmentSwitch();
    void firstCopyReadsEveryLine();
    void handOver_data();
    void handOver();
    void hungCopyIsTakenOver();
    void deadCopyIsTakenOver();
    void otherInstallationRunsBeside();
    void otherUserCopy_data();
    void otherUserCopy();

private:
    // Each call starts the host linked into the current case's installation.
    std::unique_ptr<Host> start(const QStringList &arguments, const QMap<QString, QString> &variables = {},
                                const QString &workingDirectory = QString());
    // Forces SINGLEAPP_HOST_STAY=1 over the caller's variables. Returns null if the host has not
    // reported itself as the listening copy within 10 s, so callers must check the result.
    std::unique_ptr<Host> startFirst(const QMap<QString, QString> &variables = {});
    // The socket file under the per-case temporary directory. hungCopyIsTakenOver uses it to
    // occupy the name first, and deadCopyIsTakenOver uses it to see the leftover file.
    QString socketPath() const
    {
        return QDir(m_installation->tmpDir())
            .absoluteFilePath(CSingleApplicationHelper::serverNameFor(hostName, m_installation->root()));
    }

    // Shared installation: used for in-process cases and as a different root when comparing server
    // names.
    TestInstallation m_base;
    // Replaced in every init so each case gets its own root, bin and temporary directory.
    std::unique_ptr<TestInstallation> m_installation;
    QString m_host;
};

void TestSingleApplicationHelper::initTestCase()
{
    // The hook answers No and warns, so an in-process box neither blocks the run nor goes
    // unnoticed in the log.
    QVERIFY(m_base.isValid());
    m_base.useInProcess();
    QCoreApplication::setApplicationName(QStringLiteral("guardtest"));
    Global::setMessageBoxHook([](QMessageBox::Icon, const QString &, const QString &text, QMessageBox::StandardButtons) {
        qWarning("unexpected box: %s", qPrintable(text));
        return QMessageBox::No;
    });
}

void TestSingleApplicationHelper::init()
{
    // A fresh temporary directory per case: the guard's socket name lives there.
    m_installation = std::make_unique<TestInstallation>();
    QVERIFY(m_installation->isValid());
    // TMPDIR has to be set before QDir::tempPath is consulted; the comparison confirms Qt really
    // uses the per-case directory.
    qputenv("TMPDIR", QFile::encodeName(m_installation->tmpDir()));
    QCOMPARE(QDir::tempPath(), m_installation->tmpDir());

    // Hard-linked, not symlinked: the host finds its installation through its own path.
    m_host = QDir(m_installation->binDir()).absoluteFilePath(hostName);
    const QByteArray from = QFile::encodeName(QStringLiteral(SINGLEAPP_HOST_PATH));
    // If hard linking fails, a copy with the source's permission bits is used instead so the file
    // stays executable.
    if (::link(from.constData(), QFile::encodeName(m_host).constData()) != 0) {
        QVERIFY(QFile::copy(QStringLiteral(SINGLEAPP_HOST_PATH), m_host));
        QVERIFY(QFile(m_host).setPermissions(QFile(QStringLiteral(SINGLEAPP_HOST_PATH)).permissions()));
    }
}

void TestSingleApplicationHelper::cleanup()
{
    // Runs after the case's Host objects are already destroyed, so no host still runs inside the
    // directory being removed.
    m_installation.reset();
}

std::unique_ptr<Host> TestSingleApplicationHelper::start(const QStringList &arguments,
                                                         const QMap<QString, QString> &variables,
                                                         const QString &workingDirectory)
{
    return std::make_unique<Host>(*m_installation, m_host, arguments, variables, workingDirectory);
}

std::unique_ptr<Host> TestSingleApplicationHelper::startFirst(const QMap<QString, QString> &variables)
{
    QMap<QString, QString> env = variables;
    env.insert(QStringLiteral("SINGLEAPP_HOST_STAY"), QStringLiteral("1"));
    std::unique_ptr<Host> host = start({}, env);
    if (!host->waitForLine(stateFirst))
        return nullptr;
    return host;
}

// --- In process ---------------------------------------------------------------------------

void TestSingleApplicationHelper::developmentSwitch_data()
{
    // The rows expect a lone word made of 'dev' in any case, with '-', '/' or '\' anywhere in it,
    // to be the switch. Real paths such as "/dev/null", or a word with spaces, are not.
    QTest::addColumn<QString>("argument");
    QTest::addColumn<bool>("dev");

    QTest::newRow("-DEV") << "-DEV" << true;
    QTest::newRow("/dev") << "/dev" << true;
    QTest::newRow("--dev") << "--dev" << true;
    QTest::newRow("\\Dev") << "\\Dev" << true;
    QTest::newRow("dev") << "dev" << true;
    QTest::newRow("d-e/v") << "d-e/v" << true;
    QTest::newRow("/dev/null") << "/dev/null" << false;
    QTest::newRow("/opt/develop") << "/opt/develop" << false;
    QTest::newRow("/srv/d e v") << "/srv/d e v" << false;
}

void TestSingleApplicationHelper::developmentSwitch()
{
    QFETCH(QString, argument);
    QFETCH(bool, dev);

    // The first helper takes the name; the second, built in the same process, then finds it as the
    // running copy.
    CSingleApplicationHelper first(QStringList{QStringLiteral("/usr/bin/nirta")}, QStringLiteral("tester"));
    QVERIFY(first.isListening());
    QSignalSpy activated(&first, &CSingleApplicationHelper::activateApp);
    QSignalSpy sent(&first, &CSingleApplicationHelper::send);

    const QString other = QStringLiteral("/tmp/file one.txt");
    // Element 0 is the program path; the later check shows only the elements after it are sent.
    CSingleApplicationHelper second(QStringList{QStringLiteral("/usr/bin/nirta"), argument, other},
                                    QStringLiteral("tester"));
    QCOMPARE(second.developmentMode(), dev);
    QVERIFY(!second.isListening());
    QVERIFY(!second.runAnyway());
    if (dev) {
        // No check at all: the running copy hears nothing.
        QTest::qWait(300);
        QCOMPARE(activated.count(), 0);
        QCOMPARE(sent.count(), 0);
    } else {
        // A non-switch argument such as "/dev/null" is handed over as an ordinary path, in order
        // and together with the other one, in a single send.
        QTRY_COMPARE(sent.count(), 1);
        QCOMPARE(sent.at(0).at(0).toStringList(), QStringList({argument, other}));
        QCOMPARE(activated.count(), 1);
    }
}

void TestSingleApplicationHelper::serverNameBelongsToTheInstallation()
{
    const QString root = m_installation->root();
    const QString name = CSingleApplicationHelper::serverNameFor(QStringLiteral("nirta"), root);
    QVERIFY(name.startsWith(QStringLiteral("nirta-")));
    // Equivalent spellings of the same root must give the same name, so the root is normalised
    // before the name is built.
    QCOMPARE(CSingleApplicationHelper::serverNameFor(QStringLiteral("nirta"), root + QStringLiteral("/bin/..")), name);
    QVERIFY(CSingleApplicationHelper::serverNameFor(QStringLiteral("nirta"), m_base.root()) != name);
    QVERIFY(CSingleApplicationHelper::serverNameFor(QStringLiteral("other"), root) != name);
    const QString deep = root + QStringLiteral("/") + QString(200, QLatin1Char('d'));
    // A much longer root must not lengthen the name; its size stays fixed.
    QCOMPARE(CSingleApplicationHelper::serverNameFor(QStringLiteral("nirta"), deep).size(), name.size());
}

void TestSingleApplicationHelper::firstCopyReadsEveryLine()
{
    CSingleApplicationHelper first(QStringList{QStringLiteral("/usr/bin/nirta")}, QStringLiteral("Оператор"));
    QVERIFY(first.isListening());
    QStringList heard;
    connect(&first, &CSingleApplicationHelper::activateApp, this, [&] { heard << QStringLiteral("activate"); });
    connect(&first, &CSingleApplicationHelper::closeApp, this, [&] { heard << QStringLiteral("close"); });
    connect(&first, &CSingleApplicationHelper::send, this,
            [&](const QStringList &paths) { heard << QStringLiteral("send:") + paths.join(QLatin1Char(',')); });

    QLocalSocket peer;
    peer.connectToServer(CSingleApplicationHelper::serverName());
    QVERIFY(peer.waitForConnected(1000));
    QTRY_VERIFY(peer.canReadLine());
    // The first line any peer receives is the running copy's user name in UTF-8, here with
    // non-ASCII letters.
    QCOMPARE(peer.readLine(), QStringLiteral("Оператор\n").toUtf8());

    // Several lines in one piece, an empty one among them: every line counts, none stalls
    // the rest.
    peer.write("activate\n\nsend /a b |/| |/|/c\nnonsense\nclose\n");
    peer.flush();
    QTRY_COMPARE(heard.size(), 4);
    QCOMPARE(heard, QStringList({"activate", "activate", "send:/a b,/c", "close"}));

    // A peer that streams without ever ending a line is cut off, not buffered without end.
    QLocalSocket flood;
    flood.connectToServer(CSingleApplicationHelper::serverName());
    QVERIFY(flood.waitForConnected(1000));
    // 2 MiB with no newline; the guard must drop this peer within 10 s, and nothing it sent may
    // raise a signal.
    flood.write(QByteArray(2 * 1024 * 1024, 'x'));
    QTRY_COMPARE_WITH_TIMEOUT(flood.state(), QLocalSocket::UnconnectedState, 10000);
    QCOMPARE(heard.size(), 4);

    // The guard answers on.
    QLocalSocket late;
    late.connectToServer(CSingleApplicationHelper::serverName());
    QVERIFY(late.waitForConnected(1000));
    // A new peer is still greeted after the flood, so the server did not stop listening.
    QTRY_VERIFY(late.canReadLine());
}

// --- Across processes ---------------------------------------------------------------------

void TestSingleApplicationHelper::handOver_data()
{
    QTest::addColumn<QStringList>("arguments");
    // '@' stands for the installation root and is replaced in handOver, because the second copy's
    // working directory is that root.
    QTest::addColumn<QStringList>("expected"); // the paths the first copy gets
    QTest::addColumn<bool>("dev");

    QTest::newRow("no arguments") << QStringList() << QStringList() << false;
    QTest::newRow("path with spaces") << QStringList{"/tmp/my documents/report 1.txt"}
                                      << QStringList{"/tmp/my documents/report 1.txt"} << false;
    // The duplicate path is deliberate: order and repeats must reach the first copy unchanged.
    const QStringList several = {"/home/оператор/Документы/Письмо №2.docx", "/srv/a b/c", "/x", "/srv/a b/c"};
    QTest::newRow("several in order") << several << several << false;
    // The first copy runs elsewhere: a relative path is made absolute where it was given.
    QTest::newRow("relative") << QStringList{"отчёт за май.txt"} << QStringList{"@/отчёт за май.txt"} << false;
    // With a switch present nothing is sent, even alongside real paths and wherever the switch
    // stands.
    QTest::newRow("-DEV") << QStringList{"-DEV", "/tmp/a.txt"} << QStringList() << true;
    QTest::newRow("/dev") << QStringList{"/tmp/a.txt", "/dev"} << QStringList() << true;
    QTest::newRow("--dev") << QStringList{"--dev"} << QStringList() << true;
}

void TestSingleApplicationHelper::handOver()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, expected);
    QFETCH(bool, dev);
    for (QString &path : expected)
        path.replace(QLatin1Char('@'), m_installation->root());

    std::unique_ptr<Host> first = startFirst();
    QVERIFY(first);
    std::unique_ptr<Host> second = start(arguments);
    const int code = second->waitForExit();
    // A plain hand-over must show no box; the host marks printed boxes with "MESSAGEBOX" in its
    // error output.
    QVERIFY2(!second->errors().contains("MESSAGEBOX"), second->errors().constData());

    if (dev) {
        QCOMPARE(code, 0);
        QVERIFY(second->lines().contains(stateDev));
        // Waits before reading so any late message to the first copy would have arrived; only its
        // state line may be there.
        QTest::qWait(300);
        QCOMPARE(first->lines(), QStringList{stateFirst});
        return;
    }
    // 64 is the exit code these tests expect from a copy that handed over to a running one.
    QCOMPARE(code, 64);
    QVERIFY(second->lines().contains(stateHandedOver));
    QVERIFY(first->waitForLine(QStringLiteral("ACTIVATE")));
    if (expected.isEmpty()) {
        QTest::qWait(300);
        // Without paths there must be no SEND line at all, only the activation.
        QCOMPARE(first->lines(), QStringList({stateFirst, "ACTIVATE"}));
        return;
    }
    QString sendLine;
    QVERIFY(first->waitForLinePrefix(QStringLiteral("SEND "), &sendLine));
    QCOMPARE(sentPaths(sendLine), expected);
    // The full output pins the order as activation, then exactly one SEND.
    QCOMPARE(first->lines(), QStringList({stateFirst, "ACTIVATE", sendLine}));
}

void TestSingleApplicationHelper::hungCopyIsTakenOver()
{
    // Listens on the name but never greets.
    QLocalServer hung;
    // Accepts connections on the guard's name but never writes the user-name greeting, standing in
    // for a copy that hangs.
    QVERIFY(hung.listen(socketPath()));

    std::unique_ptr<Host> newcomer = start({}, {{QStringLiteral("SINGLEAPP_HOST_STAY"), QStringLiteral("1")}});
    QVERIFY(newcomer->waitForLine(stateFirst));

    // Later starts find the newcomer, not the hung copy.
    std::unique_ptr<Host> third = start({QStringLiteral("/tmp/x y.txt")});
    QCOMPARE(third->waitForExit(), 64);
    QString sendLine;
    QVERIFY(newcomer->waitForLinePrefix(QStringLiteral("SEND "), &sendLine));
    QCOMPARE(sentPaths(sendLine), QStringList{QStringLiteral("/tmp/x y.txt")});
    // The pending connection shows the newcomer did try the hung listener before taking the name
    // over.
    QVERIFY(hung.hasPendingConnections());
}

void TestSingleApplicationHelper::otherInstallationRunsBeside()
{
    // A second station's installation on the same machine, with the same temporary directory.
    TestInstallation other;
    QVERIFY(other.isValid());
    const QString otherHost = QDir(other.binDir()).absoluteFilePath(hostName);
    QVERIFY(QFile::copy(QStringLiteral(SINGLEAPP_HOST_PATH), otherHost));
    QVERIFY(QFile(otherHost).setPermissions(QFile(QStringLiteral(SINGLEAPP_HOST_PATH)).permissions()));
    std::unique_ptr<Host> first = startFirst();
    QVERIFY(first);
    // A different root gives a different name in the same directory, so this copy also becomes a
    // listening first copy.
    Host beside(other, otherHost, {}, {{QStringLiteral("SINGLEAPP_HOST_STAY"), QStringLiteral("1")},
                                       {QStringLiteral("TMPDIR"), m_installation->tmpDir()}});
    QVERIFY(beside.waitForLine(stateFirst));
    // A second copy of the first installation still meets the first.
    std::unique_ptr<Host> again = start({});
    // The other installation's listener must not capture copies of this one.
    QCOMPARE(again->waitForExit(), 64);
}

void TestSingleApplicationHelper::deadCopyIsTakenOver()
{
    std::unique_ptr<Host> dead = startFirst();
    QVERIFY(dead);
    dead->process().kill();
    QVERIFY(dead->process().waitForFinished(5000));
    // The leftover socket file is what the next start has to get past.
    QVERIFY2(QFileInfo::exists(socketPath()), "a killed copy leaves its socket name behind");

    std::unique_ptr<Host> next = start({}, {{QStringLiteral("SINGLEAPP_HOST_STAY"), QStringLiteral("1")}});
    QVERIFY(next->waitForLine(stateFirst));

    std::unique_ptr<Host> third = start({});
    QCOMPARE(third->waitForExit(), 64);
    // The third copy reaches the new listener, not the dead one's stale name.
    QVERIFY(next->waitForLine(QStringLiteral("ACTIVATE")));
}

void TestSingleApplicationHelper::otherUserCopy_data()
{
    QTest::addColumn<QString>("answer");
    // Makes the other user's host stay alive after it receives CLOSE, which leads to the force
    // question.
    QTest::addColumn<bool>("otherIgnoresClose");
    QTest::addColumn<QString>("state");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("otherCloses");

    // Answering yes to both questions lets this copy run; the state line and exit code show
    // whether it listened, handed over, or ran anyway.
    QTest::newRow("close it") << "yes" << false << stateFirst << 0 << true;
    QTest::newRow("leave it") << "no" << false << stateHandedOver << 64 << false;
    QTest::newRow("it does not close, force") << "yes" << true << stateRunAnyway << 0 << false;
}

void TestSingleApplicationHelper::otherUserCopy()
{
    QFETCH(QString, answer);
    QFETCH(bool, otherIgnoresClose);
    QFETCH(QString, state);
    QFETCH(int, exitCode);
    QFETCH(bool, otherCloses);

    QMap<QString, QString> otherEnv{{QStringLiteral("SINGLEAPP_HOST_USER"), QStringLiteral("чужой оператор")}};
    if (otherIgnoresClose)
        otherEnv.insert(QStringLiteral("SINGLEAPP_HOST_IGNORE_CLOSE"), QStringLiteral("1"));
    std::unique_ptr<Host> other = startFirst(otherEnv);
    QVERIFY(other);

    std::unique_ptr<Host> mine = start({QStringLiteral("/tmp/not handed over.txt")},
                                       {{QStringLiteral("NIRTA_MESSAGEBOX_ANSWER"), answer}});
    QCOMPARE(mine->waitForExit(), exitCode);
    QVERIFY(mine->lines().contains(state));
    const QByteArray boxes = mine->errors();
    QVERIFY2(boxes.contains(askOtherUser), boxes.constData());
    // The force question appears only when the other copy ignores the close.
    QCOMPARE(boxes.contains(askForce), otherIgnoresClose);

    if (otherCloses) {
        QCOMPARE(other->waitForExit(), 0);
    } else {
        // Gives a wrongly sent close time to take effect before checking that the other copy still
        // runs.
        QTest::qWait(200);
        QCOMPARE(other->process().state(), QProcess::Running);
    }
    // CLOSE must reach the other copy exactly when the first question was answered yes, including
    // the row where it ignores it.
    QCOMPARE(other->lines().contains(QStringLiteral("CLOSE")), answer == QLatin1String("yes"));
    // Files never go to a copy of another user.
    QVERIFY(!other->lines().join(QLatin1Char('\n')).contains(QStringLiteral("SEND")));
}

QTEST_MAIN(TestSingleApplicationHelper)
#include "tst_singleapplicationhelper.moc"
