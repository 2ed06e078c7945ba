/*
 * Saves the secrecy levels page while the operator lacks write access to the settings directory,
 * so the write must go through the security daemon. The test starts the daemon as a separate
 * process, routes the protected writes of Access through its IPC client and drops to level 1
 * without write access. The page is then edited and saved, and the daemon's log shows a client
 * connected only on save. The file is then reread directly to check the levels that reached it.
 */
#include "core/access.h"
#include "core/global.h"
#include "ipc/csecuritydaemonipc.h"
#include "settings/csecrecymodel.h"
#include "settingsui/csecrecywidget.h"
#include "tests/integration/daemonprocess.h"
#include "tests/settingspages2/typing.h"

#include <QLineEdit>
#include <QSpinBox>
#include <QtTest>

// An operator working above level 0 may not write the settings directory: the page's save
// reaches the file through the security daemon.
class TestPageThroughDaemon : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void secrecyPageSaved();

private:
    // Gives the daemon and this process the same directories.
    TestInstallation m_inst;
    std::unique_ptr<DaemonProcess> m_security;
    // Texts passed to the IPC client's fatal error handler; it must still be empty after the save.
    QStringList m_fatals;
};

void TestPageThroughDaemon::initTestCase()
{
    QVERIFY(m_inst.isValid());
    // Presumably records free ports for the daemon and client to use, since this comes before the
    // daemon starts.
    m_inst.writeFreePorts();
    m_inst.useInProcess();
    m_security = std::make_unique<DaemonProcess>(m_inst, QStringLiteral("nirta-securityd"));
    // The daemon must be running before any save, or the page has no route to the file.
    QVERIFY(m_security->start());
    CSecurityDaemonIpc::setFatalErrorHandler([this](const QString &text) { m_fatals << text; });
    // From here on protected writes go through the IPC client.
    Access::setProtectedWrites(CSecurityDaemonIpc::instance());
    // Level 1 without write access is what makes the page take the daemon route.
    Access::set(1, false);
}

void TestPageThroughDaemon::cleanupTestCase()
{
    // Unhooks the handler and the write route before the IPC client is deleted, so neither points
    // at a freed object.
    CSecurityDaemonIpc::setFatalErrorHandler(nullptr);
    Access::setProtectedWrites(nullptr);
    CSecurityDaemonIpc::deleteInstance();
}

void TestPageThroughDaemon::secrecyPageSaved()
{
    CSecrecyWidget page;
    page.show();
    QCOMPARE(page.loadData(), QString());
    // No levels yet: the page offers all four.
    auto *count = page.findChild<QSpinBox *>(QStringLiteral("sbxSecreciesCount"));
    QVERIFY(count);
    // With no levels in the file the page shows the full four.
    QCOMPARE(count->value(), 4);
    count->setFocus();
    // Lowers the count from four to three.
    QTest::keyClick(count, Qt::Key_Down);
    auto *first = page.findChild<QLineEdit *>(QStringLiteral("leSecrecy0"));
    first->setFocus();
    // Selecting first makes the typed text replace the default name.
    first->selectAll();
    typeText(first, QStringLiteral("Открыто"));
    // Editing alone must not contact the daemon; the client connects only when there is something
    // to write.
    QVERIFY(!m_security->log().contains(QStringLiteral("Подключился клиент")));

    QCOMPARE(page.saveData(), QString());
    QCOMPARE(m_fatals, QStringList());
    QVERIFY(m_security->log().contains(QStringLiteral("Подключился клиент")));
    CSecrecyModel reread;
    QCOMPARE(reread.load(), QString());
    // Only the first level was renamed; the second and third keep their default names.
    QCOMPARE(reread.toList(),
             QStringList({QStringLiteral("Открыто"), QStringLiteral("Конфиденциально"), QStringLiteral("Секретно")}));
    // Nothing was stored before, so three levels count as an increase to 3, though the spin box
    // went down from four, and each level is listed as added.
    QCOMPARE(page.changeDescription(), QStringLiteral("Количество уровней секретности увеличено до 3. \n"
                                                      "Добавлен 1-й уровень: Открыто. \n"
                                                      "Добавлен 2-й уровень: Конфиденциально. \n"
                                                      "Добавлен 3-й уровень: Секретно. \n"));
}

QTEST_MAIN(TestPageThroughDaemon)
#include "tst_pagethroughdaemon.moc"
