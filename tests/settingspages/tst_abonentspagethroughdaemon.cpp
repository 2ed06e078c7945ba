// A user above level 0 may not write the settings directory: the abonents page's save goes
// to the real security daemon, which writes abonents.conf for it.
#include "abonents/cabonentsmodel.h"
#include "core/access.h"
#include "core/global.h"
#include "gui/icons.h"
#include "ipc/csecuritydaemonipc.h"
#include "settingsui/cabonentsdialog.h"
#include "settingsui/cabonentssettingswidget.h"
#include "settingsui/cchannelabonentsettingswidgetcontainer.h"
#include "tests/integration/daemonprocess.h"
#include "tests/settingspages/settingspagestestsupport.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <memory>

using namespace PagesTest;

// The page runs against a started security daemon process, at level 1, with protected writes
// routed through CSecurityDaemonIpc.
class TestAbonentsPageThroughDaemon : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void saveGoesThroughTheDaemon();

private:
    TestInstallation m_inst;
    std::unique_ptr<DaemonProcess> m_security;
    QStringList m_fatals;
    Boxes m_boxes;
};

void TestAbonentsPageThroughDaemon::initTestCase()
{
    QVERIFY(m_inst.isValid());
    m_inst.writeFreePorts();
    // Function tracing shows which operations the daemon carried out.
    m_inst.writeIni(QStringLiteral("settings.ini"), {{QStringLiteral("Debug/all"), true}});
    m_inst.useInProcess();
    m_security = std::make_unique<DaemonProcess>(m_inst, QStringLiteral("nirta-securityd"));
    QVERIFY(m_security->start());
    // Fatal IPC errors are collected instead of being acted on, so the test can assert that none
    // came.
    CSecurityDaemonIpc::setFatalErrorHandler([this](const QString &text) { m_fatals << text; });
    // The writes are routed through the daemon before the level is raised to 1.
    Access::setProtectedWrites(CSecurityDaemonIpc::instance());
    Access::set(1, false);
    Icons::install();
    m_boxes.install();
}

void TestAbonentsPageThroughDaemon::cleanupTestCase()
{
    // A modal handler still waiting, for instance when the Add click never opened the dialog, is
    // cancelled before the IPC hooks are removed and the instance deleted.
    cancelModalHandlers();
    CSecurityDaemonIpc::setFatalErrorHandler(nullptr);
    Access::setProtectedWrites(nullptr);
    CSecurityDaemonIpc::deleteInstance();
}

void TestAbonentsPageThroughDaemon::saveGoesThroughTheDaemon()
{
    TestChannel::Plugin ip(ipType, QStringLiteral("IP"));
    CAbonentsSettingsWidget page({&ip});
    QCOMPARE(page.loadData(), QString());
    page.show();
    // The handler is queued before the click because the dialog runs modally inside click() and
    // the timer finds it there.
    onNextModal([](QDialog *dialog) {
        auto *abonentDialog = qobject_cast<CAbonentsDialog *>(dialog);
        QVERIFY(abonentDialog);
        child<QLineEdit>(dialog, "leName")->setText(QStringLiteral("Север"));
        static_cast<TestChannel::Editor *>(abonentDialog->containers().first()->editor())
            ->host()
            ->setText(QStringLiteral("10.0.0.1"));
        child<QDialogButtonBox>(dialog, "buttonBox")->button(QDialogButtonBox::Ok)->click();
    });
    child<QPushButton>(&page, "pbnAdd")->click();
    // Typed after the add dialog has closed, so the own name goes into the page itself.
    typeText(child<QLineEdit>(&page, "leSelfAbonent"), QStringLiteral("Пост-1"));
    QVERIFY(page.workingCopy()->abonent(Global::nameKey(QStringLiteral("Север"))));

    // Adding and typing only change the working copy; nothing has gone to the daemon yet.
    QVERIFY(!m_security->log().contains(QStringLiteral("CSecurityOperations::writeFile")));
    QCOMPARE(page.saveData(), QString());
    QCOMPARE(m_fatals, QStringList());
    QCOMPARE(m_boxes.shown, QStringList());
    // The tail of the daemon's log goes into the failure message.
    QVERIFY2(m_security->waitForLog(QStringLiteral("CSecurityOperations::writeFile")), qPrintable(m_security->log().right(2000)));

    // A fresh model loads the file the daemon wrote, proving the save reached disk.
    CAbonentsModel saved;
    QCOMPARE(saved.loadAbonents(), QString());
    QCOMPARE(saved.ownAbonentName(), QStringLiteral("Пост-1"));
    QCOMPARE(saved.abonentNames(), QStringList{QStringLiteral("Север")});
    QCOMPARE(saved.abonent(Global::nameKey(QStringLiteral("Север")))->settingsSummary, QStringLiteral("IP (10.0.0.1:18020)"));
    // Both changes are described, the own name first.
    QCOMPARE(lines(page.changeDescription()),
             (QStringList{QStringLiteral("Добавлено имя собственного абонента 'Пост-1'"),
                          QStringLiteral("Создан абонент 'Север'")}));
}

QTEST_MAIN(TestAbonentsPageThroughDaemon)
#include "tst_abonentspagethroughdaemon.moc"
