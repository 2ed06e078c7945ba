// The help driver: the viewer's command line and remote-control input, one page command per
// request while the viewer runs, and one clear message when the viewer cannot show help.
#include "core/global.h"
#include "gui/chelp.h"
#include "gui/messagebox.h"
#include "tests/support/testinstallation.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <cerrno>
#include <csignal>
#include <sys/types.h>

namespace {

struct Box
{
    QMessageBox::Icon icon;
    QString title;
    QString text;
};

} // namespace

class TestCHelp : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void freshStartCommandLineAndInput();
    void requestWhileRunningSendsOneSource_data();
    void requestWhileRunningSendsOneSource();
    void viewerCannotShowHelp_data();
    void viewerCannotShowHelp();
    void closesViewerWhenDestroyed();
    void secondInstanceWarnsAndBecomesCurrent();

private:
    QString recorded() const;
    int sourceCount() const { return recorded().count(QStringLiteral("setSource ")); }
    std::unique_ptr<CHelp> makeHelp(const QString &program = QStringLiteral(FAKE_VIEWER));

    std::unique_ptr<TestInstallation> m_inst;
    std::unique_ptr<QTemporaryDir> m_data;
    QString m_viewerLog;
    QList<Box> m_boxes;
};

void TestCHelp::init()
{
    m_inst = std::make_unique<TestInstallation>();
    QVERIFY(m_inst->isValid());
    m_inst->useInProcess();
    // The stand-in viewer does not read the collection; it only has to be there.
    QFile collection(m_inst->path(QStringLiteral("bin/help.qhc")));
    QVERIFY(collection.open(QIODevice::WriteOnly));
    m_data = std::make_unique<QTemporaryDir>();
    QVERIFY(m_data->isValid());
    // The viewer's cache lies under the generic data location: a fresh one for each case.
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_data->path()));
    m_viewerLog = m_inst->path(QStringLiteral("viewer.log"));
    qputenv("NIRTA_FAKE_VIEWER_LOG", QFile::encodeName(m_viewerLog));
    qunsetenv("NIRTA_FAKE_VIEWER_EXIT");
    m_boxes.clear();
    Global::setMessageBoxHook([this](QMessageBox::Icon icon, const QString &title, const QString &text,
                                     QMessageBox::StandardButtons) {
        m_boxes << Box{icon, title, text};
        return QMessageBox::Ok;
    });
}

void TestCHelp::cleanup()
{
    Global::setMessageBoxHook(nullptr);
    m_inst.reset();
    m_data.reset();
}

QString TestCHelp::recorded() const
{
    QFile f(m_viewerLog);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

std::unique_ptr<CHelp> TestCHelp::makeHelp(const QString &program)
{
    auto help = std::make_unique<CHelp>();
    help->setViewerProgram(program);
    return help;
}

void TestCHelp::freshStartCommandLineAndInput()
{
    auto help = makeHelp();
    const QString url = QStringLiteral("qthelp://nirta/help/uiViewMessage.html");
    help->showHelpSlot(url);
    QVERIFY(help->isViewerRunning());
    const QString command = QStringLiteral("setSource %1;syncContents\n").arg(url);
    // A fresh viewer hears the page once at once and once more when it has settled.
    QTRY_COMPARE(sourceCount(), 2);
    const QString expected = QStringLiteral("-collectionFile\n%1\n-enableRemoteControl\n--\n")
                                 .arg(QDir(m_inst->binDir()).absoluteFilePath(QStringLiteral("help.qhc")))
                             + QStringLiteral("hide bookmarks;hide search;") + command + command;
    QCOMPARE(recorded(), expected);
    QVERIFY(m_boxes.isEmpty());
    // The viewer may now write its cache there.
    QVERIFY(QFileInfo(CHelp::cacheFile()).absoluteDir().exists());
    QVERIFY(CHelp::cacheFile().startsWith(m_data->path() + QStringLiteral("/QtProject/Assistant/")));
}

void TestCHelp::requestWhileRunningSendsOneSource_data()
{
    QTest::addColumn<QString>("url");
    QTest::newRow("settings page") << QStringLiteral("qthelp://nirta/help/uiSettings.html#groups");
    QTest::newRow("main window") << QStringLiteral("qthelp://nirta/help/uiMainWindow.html");
}

void TestCHelp::requestWhileRunningSendsOneSource()
{
    QFETCH(QString, url);
    auto help = makeHelp();
    help->showHelpSlot(QStringLiteral("qthelp://nirta/help/nirta.html"));
    QTRY_COMPARE(sourceCount(), 2);
    const QString before = recorded();

    help->showHelpSlot(url);
    QTRY_COMPARE(sourceCount(), 3);
    // Longer than a fresh start's second command would take to come.
    QTest::qWait(1000);
    QCOMPARE(recorded(), before + QStringLiteral("setSource %1;syncContents\n").arg(url));
    QCOMPARE(recorded().count(QStringLiteral("-enableRemoteControl")), 1);
    QVERIFY(m_boxes.isEmpty());
}

void TestCHelp::viewerCannotShowHelp_data()
{
    QTest::addColumn<QString>("case_");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("viewerStarted");
    QTest::newRow("no viewer installed")
        << "missing" << int(QMessageBox::Warning)
        << QStringLiteral("Не удалось запустить assistant для отображения помощи: программа просмотра справки") << false;
    QTest::newRow("no help collection")
        << "nocollection" << int(QMessageBox::Warning)
        << QStringLiteral("Не удалось запустить assistant для отображения помощи: не найден файл справки '") << false;
    QTest::newRow("viewer cannot open the collection")
        << "exits" << int(QMessageBox::Warning) << QStringLiteral("Ошибка запуска assistant для отображения помощи")
        << true;
    QTest::newRow("no cache and no access to its folder")
        << "nocache" << int(QMessageBox::Information)
        << QStringLiteral("Для инициализации помощи необходимо первый запуск выполнить в несекретном режиме") << false;
}

void TestCHelp::viewerCannotShowHelp()
{
    QFETCH(QString, case_);
    QFETCH(int, icon);
    QFETCH(QString, text);
    QFETCH(bool, viewerStarted);

    QString program = QStringLiteral(FAKE_VIEWER);
    if (case_ == QLatin1String("missing"))
        program = m_inst->path(QStringLiteral("bin/assistant-not-installed"));
    if (case_ == QLatin1String("exits"))
        qputenv("NIRTA_FAKE_VIEWER_EXIT", "3");
    if (case_ == QLatin1String("nocollection"))
        QVERIFY(QFile::remove(m_inst->path(QStringLiteral("bin/help.qhc"))));
    if (case_ == QLatin1String("nocache")) {
        // A file where the data folder should be: nobody, root included, can make the cache
        // folder below it.
        QFile blocker(m_data->path() + QStringLiteral("/QtProject"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    auto help = makeHelp(program);
    help->showHelpSlot(QStringLiteral("qthelp://nirta/help/nirta.html"));
    QTRY_COMPARE(m_boxes.size(), 1);
    // The settle check has run by now: still one message.
    QTest::qWait(1000);
    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(int(m_boxes.first().icon), icon);
    QCOMPARE(m_boxes.first().title, QStringLiteral("Внимание"));
    QVERIFY2(m_boxes.first().text.startsWith(text), qPrintable(m_boxes.first().text));
    QCOMPARE(QFile::exists(m_viewerLog), viewerStarted);
    QVERIFY(!help->isViewerRunning());

    // The program goes on: the next request tries again and says so once more.
    help->showHelpSlot(QStringLiteral("qthelp://nirta/help/nirta.html"));
    QTRY_COMPARE(m_boxes.size(), 2);
    QCOMPARE(m_boxes.last().text.left(text.size()), text);
}

void TestCHelp::closesViewerWhenDestroyed()
{
    auto help = makeHelp();
    help->showHelpSlot(QStringLiteral("qthelp://nirta/help/nirta.html"));
    QTRY_COMPARE(sourceCount(), 2);
    QFile pidFile(m_viewerLog + QStringLiteral(".pid"));
    QVERIFY(pidFile.open(QIODevice::ReadOnly));
    const pid_t pid = pid_t(pidFile.readAll().trimmed().toLongLong());
    QVERIFY(pid > 0);
    QCOMPARE(::kill(pid, 0), 0);
    help.reset();
    // Ended and reaped by the time the driver is gone.
    QCOMPARE(::kill(pid, 0), -1);
    QCOMPARE(errno, ESRCH);
    // The viewer is gone: a new driver starts a new one.
    auto again = makeHelp();
    again->showHelpSlot(QStringLiteral("qthelp://nirta/help/nirta.html"));
    QTRY_COMPARE(recorded().count(QStringLiteral("-enableRemoteControl")), 2);
}

void TestCHelp::secondInstanceWarnsAndBecomesCurrent()
{
    CHelp first;
    QCOMPARE(CHelp::current(), &first);
    QTest::ignoreMessage(QtWarningMsg, "CHelp::CHelp(): Создание еще одного экземпляра этого класса не рекомендуется");
    {
        CHelp second;
        QCOMPARE(CHelp::current(), &second);
    }
    QCOMPARE(CHelp::current(), nullptr);
}

QTEST_MAIN(TestCHelp)
#include "tst_chelp.moc"
