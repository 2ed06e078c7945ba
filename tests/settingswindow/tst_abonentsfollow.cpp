// The address book edited in the settings window of a running interface: the transport hears
// of the new file and the marks of the messages follow the book.
#include "abonents/cabonentsmodel.h"
#include "app/cgod.h"
#include "core/applicationclosing.h"
#include "core/global.h"
#include "gui/messagebox.h"
#include "ipc/ctransportipc.h"
#include "journals/cjournalsmanager.h"
#include "messages/cmessagedirsmodel.h"
#include "messages/cmessagesmodel.h"
#include "messages/cmessagestatuses.h"
#include "settingsui/cabonentssettingswidget.h"
#include "settingsui/csettingsmodel.h"
#include "tests/integration/daemonprocess.h"
#include "tests/support/testinstallation.h"
#include "ui/cwindowsettingswidget.h"
#include "ui/mainwindow.h"

#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QListView>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

// Runs one scenario against a running transport process. initTestCase writes the address book and
// one received message, then starts the transport; the test slot then drives a main window built
// over them.
class TestAbonentsFollow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void savedAbonentsReachTransportAndMarks();

private:
    // Installation shared by the in-process code and the transport daemon; its root also holds the
    // exported book file.
    TestInstallation m_inst;
    // Stays null if initTestCase fails before it is created, which is why cleanupTestCase checks
    // it before terminating.
    std::unique_ptr<DaemonProcess> m_transport;
    // Text of every message box the hook caught; the test expects none after Apply.
    QStringList m_boxes;
};

void TestAbonentsFollow::initTestCase()
{
    QVERIFY(m_inst.isValid());
    m_inst.useInProcess();
    m_inst.writeFreePorts();
    QCoreApplication::setApplicationName(QStringLiteral("tst_abonentsfollow"));
    // Answers Ok to every box so no modal box blocks the run, and records its text so an error
    // shown during Apply fails the comparison at the end.
    Global::setMessageBoxHook([this](QMessageBox::Icon, const QString &, const QString &text, QMessageBox::StandardButtons) {
        m_boxes << text;
        return QMessageBox::Ok;
    });
    // The saved book holds the own name and "Пункт-1" but not the message's sender, so the sender
    // starts out unknown.
    CAbonentsModel book;
    book.setOwnAbonentName(QStringLiteral("Центр"));
    QVERIFY(book.addAbonent(QStringLiteral("Пункт-1"), DirectConnection, QString(), {}, QStringLiteral("IP")).isValid());
    QCOMPARE(book.saveAbonents(), QString());

    // A message from a station the book does not know yet.
    const QDir dir(CMessageDirsModel::dir(Input, 0).absoluteFilePath(QStringLiteral("00000001")));
    QVERIFY(QDir().mkpath(dir.absoluteFilePath(QStringLiteral("files"))));
    CNirtaMessage m;
    m.sender = MessageAbonent(QStringLiteral("Узел Юг"));
    m.receivers << MessageAbonent(QStringLiteral("Центр"));
    m.title = QStringLiteral("Донесение");
    QCOMPARE(m.save(dir), QString());
    CMessageStatuses statuses;
    statuses.messageId = m.id;
    // The message gets one Received status dated at its creation, saved in the same directory as
    // the message.
    statuses.addModel(QString())->addStatus(m.created, CMessageStatusModel::Received);
    QCOMPARE(statuses.save(dir), QString());

    // Started only after the book and the message are on disk.
    m_transport = std::make_unique<DaemonProcess>(m_inst, QStringLiteral("nirta-transportd"));
    QVERIFY(m_transport->start());
}

void TestAbonentsFollow::cleanupTestCase()
{
    if (m_transport)
        m_transport->terminate();
}

void TestAbonentsFollow::savedAbonentsReachTransportAndMarks()
{
    MainWindow window;
    // The spy exists before window.init(), so a connected signal emitted during init is already
    // counted; that is why emptiness is checked before waiting.
    QSignalSpy connected(CGod::instance()->transportIpc(), &CTransportIpc::connected);
    window.init();
    QVERIFY(!connected.isEmpty() || connected.wait(10000));
    CMessagesModel *messages = CGod::instance()->messagesModel();
    QVERIFY(messages->waitForLoaded());
    // Reads the sender-column tooltip of the message in row 0, the only message in the input
    // directory. It is evaluated anew on each call, so later calls see the model after the book is
    // re-read.
    const auto senderTip = [messages] {
        const CMessagesModel::MessageNode *node = messages->find(messages->index(0, 0).data(CMessagesModel::MessageIdRole).toString(), false);
        return messages->data(messages->indexOf(node, CMessagesModel::SenderColumn), Qt::ToolTipRole).toString();
    };
    QCOMPARE(senderTip(), QStringLiteral("Отправитель не найден в списке абонентов"));

    // The page list is searched by display name; setting it current makes that page the current
    // page.
    window.findChild<QAction *>(QStringLiteral("actionSettings"))->trigger();
    CWindowSettingsWidget *settings = window.settingsWidget();
    QVERIFY(settings);
    auto *list = settings->findChild<QListView *>(QStringLiteral("lvSettings"));
    for (int row = 0; row < list->model()->rowCount(); ++row) {
        if (list->model()->index(row, 0).data().toString() == QStringLiteral("Абоненты"))
            list->setCurrentIndex(list->model()->index(row, 0));
    }
    auto *page = qobject_cast<CAbonentsSettingsWidget *>(settings->currentPage());
    QVERIFY(page);

    // The station's own export of itself, imported as an operator would.
    CAbonentsModel other;
    const QModelIndex south = other.addAbonent(QStringLiteral("Узел Юг"), DirectConnection, QString(), {}, QStringLiteral("IP"));
    const QString file = QDir(m_inst.root()).absoluteFilePath(QStringLiteral("south.abonents"));
    QCOMPARE(other.exportAbonents(file, {south}), QString());
    // importFile opens a modal dialog and returns only after it closes, so this 20 ms timer
    // answers it from inside that dialog's event loop. The flag makes sure it clicks "all" and
    // Apply only once.
    bool answered = false;
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog || answered)
            return;
        answered = true;
        dialog->findChild<QCheckBox *>(QStringLiteral("chbxAll"))->click();
        dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Apply)->click();
    });
    poll.start(20);
    QVERIFY(page->importFile(file));
    poll.stop();
    // The import only edits the page; the book is written when Apply runs.
    QVERIFY(page->hasUnsavedData());
    QVERIFY(settings->on_pbnApply_clicked());
    QCOMPARE(m_boxes, QStringList());

    // The transport logs this after it receives the change packet; only then is the tooltip
    // checked again.
    QVERIFY(m_transport->waitForLog(QStringLiteral("Получен пакет abonentsFileChanged"), 10000));
    // The controller has re-read the book: the mark is gone.
    QVERIFY2(!senderTip().contains(QStringLiteral("не найден")), qPrintable(senderTip()));
    QVERIFY(CGod::instance()->abonentsModel()->abonent(Global::nameKey(QStringLiteral("Узел Юг"))));

    // Journal connection 0; the record for the saved Abonents page must name the created abonent.
    QSqlQuery q(QSqlDatabase::database(CJournalsManager::connectionName(0)));
    QVERIFY(q.exec(QStringLiteral("SELECT details FROM userActions WHERE action = 'Изменены настройки: Абоненты'")));
    QVERIFY(q.next());
    QVERIFY2(q.value(0).toString().contains(QStringLiteral("Создан абонент 'Узел Юг'")), qPrintable(q.value(0).toString()));
}

QTEST_MAIN(TestAbonentsFollow)
#include "tst_abonentsfollow.moc"
