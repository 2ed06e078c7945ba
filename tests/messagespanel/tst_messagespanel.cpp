/*
 * Qt Test suite that drives the main window's messages panel, view dialog, control window, search,
 * saving and keyboard handling against message folders written straight to disk. Each test writes
 * Input, Output or Incomplete folders with writeMessage, then calls m_window->init() and waits for
 * the messages model to load. It acts through widgets found by object name and checks the folders,
 * the transport task files read back by transportTasks, and journal row counts from journalCount.
 * initTestCase routes message boxes and folder choice through hooks, which record each box text in
 * m_boxes and answer with m_answer and m_chosenDir. init wipes the message and task folders of
 * every secrecy level and builds a fresh MainWindow, and cleanup deletes it.
 */
#include "abonents/cabonentsmodel.h"
#include "abonents/cabonentsstatesfilter.h"
#include "core/applicationclosing.h"
#include "app/cgod.h"
#include "core/global.h"
#include "core/settingskeys.h"
#include "ipc/ctransportipc.h"
#include "gui/messagebox.h"
#include "gui/messagesaving.h"
#include "journals/cjournalsmanager.h"
#include "messages/cattachstore.h"
#include "messages/cmessagedirsmodel.h"
#include "messages/cmessagesactions.h"
#include "messages/cmessagesfilter.h"
#include "messages/cmessagesearchindex.h"
#include "messages/cmessagesmodel.h"
#include "messages/ctask.h"
#include "messages/ctasksmanager.h"
#include "notifications/cnotificationswidget.h"
#include "tests/support/testinstallation.h"
#include "tests/settingspages2/typing.h"
#include "ui/cabonentsstatewidget.h"
#include "ui/ccontrolwidget.h"
#include "messages/ccontrolmodel.h"
#include "ui/cmessageswidget.h"
#include "gui/cmessagestatisticswidget.h"
#include "ui/cviewmessagedialog.h"
#include "ui/cnewmessagedialog.h"
#include "ui/cwindowcontext.h"
#include "ui/mainwindow.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QTabBar>
#include <QTabWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTableView>
#include <QTreeView>
#include <QStandardPaths>
#include <QtTest>

namespace {
// Own station name: writeMessage makes it the receiver of input messages and the sender of all
// others, and init registers it as the own abonent.
const QString own = QStringLiteral("Пост-1");
// The one other abonent, added in init with a direct connection; it sends input messages and
// receives the rest.
const QString peer = QStringLiteral("Пост-2");

// A message as the transport leaves an input one, or the compose dialog an output one,
// with real stored attachments.
QString writeMessage(MessageDirType type, const QString &dirName, const QString &title,
                     const QList<QPair<QString, QByteArray>> &attaches = {}, CNirtaMessage *out = nullptr)
{
    // The folder sits under the level-0 folder of the given tree and is named by dirName; the
    // tests use eight-digit names such as "00000001", and one name may repeat across trees.
    const QDir dir(CMessageDirsModel::dir(type, 0).absoluteFilePath(dirName));
    CNirtaMessage m;
    // Only Input runs peer to own; Output and Incomplete both fall to own to peer.
    m.sender = MessageAbonent(type == Input ? peer : own);
    m.receivers << MessageAbonent(type == Input ? own : peer);
    m.title = title;
    // A two-line body, so the view dialog's text check covers a line break.
    m.text = QStringLiteral("Первая строка\nвторая строка");
    // mkpath makes the message folder and its files subfolder in one call, before any attachment
    // is stored.
    QDir().mkpath(dir.absoluteFilePath("files"));
    for (const auto &attach : attaches) {
        // Each attachment's bytes first go to a temporary source.tmp, which CAttachStore::store
        // writes under files/<name> while filling record; the temporary is then removed so only
        // the stored copy remains.
        const QString source = dir.absoluteFilePath("source.tmp");
        QFile f(source);
        f.open(QIODevice::WriteOnly);
        f.write(attach.second);
        f.close();
        MessageAttach record;
        record.fileName = attach.first;
        CAttachStore::store(source, dir.absoluteFilePath("files/" + attach.first), &record);
        QFile::remove(source);
        m.attaches << record;
    }
    // Saved after the loop so the written message lists every attachment record.
    m.save(dir);
    // The status file carries the message id; an input message gets Received in the model under
    // the empty name, the one the tests read as the own rows, and any other type gets Created
    // under the peer's name key.
    CMessageStatuses statuses;
    statuses.messageId = m.id;
    if (type == Input)
        statuses.addModel(QString())->addStatus(m.created, CMessageStatusModel::Received);
    else
        statuses.addModel(Global::nameKey(peer))->addStatus(m.created, CMessageStatusModel::Created);
    statuses.save(dir);
    // Only Output folders also get a transmit record, built with a null QDateTime.
    if (type == Output)
        CTransmitInfo(m, QDateTime()).save(dir);
    // out is optional; callers that need the generated id pass it.
    if (out)
        *out = m;
    // The absolute path lets tests check afterwards whether the folder still exists.
    return dir.absolutePath();
}

// Loads every *.task file of the level-0 to-transport folder in name order; a file that fails to
// load is skipped with its error dropped. The caller owns the returned objects and must delete
// them, as the tests do with qDeleteAll.
QList<CTask *> transportTasks()
{
    QList<CTask *> tasks;
    const QDir dir = Global::toTransportDir(0);
    for (const QString &name : dir.entryList({"*.task"}, QDir::Files, QDir::Name)) {
        QString error;
        if (CTask *task = CTask::load(dir.absoluteFilePath(name), &error))
            tasks << task;
    }
    return tasks;
}

// Returns the first column of the first row on the level-0 journals connection, or -1 when the
// query fails or yields no row. A broken query therefore fails "before + 1" checks: -1 then -1
// compares 0 against -1.
int journalCount(const QString &sql)
{
    QSqlQuery query(QSqlDatabase::database(CJournalsManager::connectionName(0)));
    if (!query.exec(sql) || !query.next())
        return -1;
    return query.value(0).toInt();
}
} // namespace

// Each private slot is a test; QtTest calls initTestCase once, then init and cleanup around every
// test and every row a _data slot supplies.
class TestMessagesPanel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void deleteAsksWithThePluralAndTellsTheTransport_data();
    void deleteAsksWithThePluralAndTellsTheTransport();
    void viewingAnInputMessage();
    void processing_data();
    void processing();
    void controlWindow();
    void searchNarrowsTheList();
    void incompleteMessageOpensForViewing();
    void viewingAnOutputMessageByReceiver();
    void savingRestoresAttachments();
    void newInputMessageTask();
    void previewMarksViewed();
    void enterOpensAndDeleteDeletes();
    void viewDialogFitsAndTabsInOrder();
    void abonentsPageFollowsTheTransportAndTheOptions();
    void openViewFollowsTheStatuses();
    void fileDialogsStartInTheOperatorsFolders_data();
    void fileDialogsStartInTheOperatorsFolders();
    void escapeClosesChildWindowsOnlyWhenChosen_data();
    void escapeClosesChildWindowsOnlyWhenChosen();

private:
    // Rebuilt by init for every test and row; tests call init() on it only after writing their
    // folders, so the model loads them at start.
    MainWindow *m_window = nullptr;
    // Text of every message box in order, filled by the hook from initTestCase and cleared in
    // init; tests compare it to prove a box did or did not appear.
    QStringList m_boxes;
    // The answer the hook gives to every box; init resets it to Yes.
    QMessageBox::StandardButton m_answer = QMessageBox::Yes;
    // Returned by the default choose-directory hook; tests that swap the hook put back the one
    // returning this field.
    QString m_chosenDir;
    // Test installation: initTestCase requires it valid and writes its ports and settings before
    // any window exists.
    TestInstallation m_inst;
};

void TestMessagesPanel::initTestCase()
{
    QVERIFY(m_inst.isValid());
    m_inst.useInProcess();
    m_inst.writeFreePorts();
    // The preview timeout key is written as 0 before any window reads settings; previewMarksViewed
    // runs with it.
    m_inst.writeIni(QStringLiteral("settings.ini"), {{QStringLiteral("Details/previewStateChangeTimeout"), 0}});
    // The hook ignores icon, title and buttons, keeps only the text and returns m_answer, so no
    // modal box ever blocks a test.
    Global::setMessageBoxHook([this](QMessageBox::Icon, const QString &, const QString &text,
                                     QMessageBox::StandardButtons) {
        m_boxes << text;
        return m_answer;
    });
    Global::setChooseDirectoryHook([this](const QString &, const QString &) { return m_chosenDir; });
}

void TestMessagesPanel::init()
{
    // Folders of every secrecy level are removed so nothing carries over between tests or rows;
    // the delete test's task count, for one, must see only that row's tasks.
    for (int level = 0; level < Global::secrecyLevelsCount; ++level) {
        QDir(Global::messagesDir(level)).removeRecursively();
        QDir(Global::tasksDir(level)).removeRecursively();
    }
    m_boxes.clear();
    m_answer = QMessageBox::Yes;
    Global::setApplicationClosing(false);
    // Built but not initialised: each test writes its folders first and then calls init().
    m_window = new MainWindow;
    CGod *god = CGod::instance();
    god->abonentsModel()->setOwnAbonentName(own);
    god->abonentsModel()->addAbonent(peer, DirectConnection, QString(), {}, QString());
    // An empty result from saveAbonents is taken as success.
    QVERIFY(god->abonentsModel()->saveAbonents().isEmpty());
}

void TestMessagesPanel::cleanup()
{
    // Only the window goes here; the folders are wiped by the next init.
    delete m_window;
    m_window = nullptr;
}

void TestMessagesPanel::deleteAsksWithThePluralAndTellsTheTransport_data()
{
    // The rows 1, 2 and 5 cover the three Russian plural forms the confirmation text must use.
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("word");
    QTest::newRow("1") << 1 << QStringLiteral("сообщение");
    QTest::newRow("2") << 2 << QStringLiteral("сообщения");
    QTest::newRow("5") << 5 << QStringLiteral("сообщений");
}

void TestMessagesPanel::deleteAsksWithThePluralAndTellsTheTransport()
{
    QFETCH(int, count);
    QFETCH(QString, word);
    QStringList dirs;
    // Names are zero-padded to eight digits: i = 0 gives "00000001", i = 4 gives "00000005", with
    // titles Т0 to Т4.
    for (int i = 0; i < count; ++i)
        dirs << writeMessage(Input, QStringLiteral("%1").arg(i + 1, 8, 10, QLatin1Char('0')), QStringLiteral("Т%1").arg(i));
    // The output folder may reuse "00000001" because it lives in the other tree.
    const QString outDir = writeMessage(Output, QStringLiteral("00000001"), QStringLiteral("Исходящее"));
    m_window->init();
    QVERIFY(CGod::instance()->messagesModel()->waitForLoaded());
    CMessagesWidget *panel = m_window->messagesWidget();
    // The panel lists the input tree only, so the output message is not counted: 5 rows for the
    // "5" row, not 6.
    QCOMPARE(panel->filter()->rowCount(), count);
    panel->messagesView()->selectAll();

    // Answering No must show the exact plural text and leave every folder in place.
    m_answer = QMessageBox::No;
    QTest::mouseClick(panel->findChild<QPushButton *>("pbnDel"), Qt::LeftButton);
    QCOMPARE(m_boxes.last(), QStringLiteral("Вы действительно хотите удалить %1 %2").arg(count).arg(word));
    QVERIFY(QDir(dirs.first()).exists());

    // Counting before and after isolates this deletion from journal rows left by earlier tests.
    const QString deletions = "SELECT COUNT(*) FROM userActions WHERE action LIKE '%Удал%'";
    const int deletionsBefore = journalCount(deletions);
    m_answer = QMessageBox::Yes;
    // With Yes every input folder goes, the output stays, and one MessageStatus task with status
    // Deleted is written per message, while the journal gains a single row for the whole batch: 5
    // messages give 5 tasks and one more row.
    QTest::mouseClick(panel->findChild<QPushButton *>("pbnDel"), Qt::LeftButton);
    for (const QString &dir : dirs)
        QVERIFY(!QDir(dir).exists());
    QVERIFY(QDir(outDir).exists());
    QCOMPARE(panel->filter()->rowCount(), 0);
    const QList<CTask *> tasks = transportTasks();
    QCOMPARE(tasks.size(), count);
    for (CTask *task : tasks) {
        QCOMPARE(task->type, int(CTask::MessageStatus));
        QCOMPARE(static_cast<CTaskMessageStatus *>(task)->status, qint32(CMessageStatusModel::Deleted));
    }
    // The loaded task objects are the caller's to delete; the files stay on disk.
    qDeleteAll(tasks);
    QCOMPARE(journalCount(deletions), deletionsBefore + 1);

    // An output message tells the transport it is gone.
    panel->selectMessage(CGod::instance()->messagesModel()->messages().first()->message.id);
    QCOMPARE(panel->currentDirType(), Output);
    panel->messagesView()->selectAll();
    QTest::mouseClick(panel->findChild<QPushButton *>("pbnDel"), Qt::LeftButton);
    QVERIFY(!QDir(outDir).exists());
    bool deletedTask = false;
    // The earlier MessageStatus task files are still on disk, so the loop only looks for any task
    // of type OutputMessageDeleted among them while deleting each object.
    for (CTask *task : transportTasks()) {
        deletedTask = deletedTask || task->type == CTask::OutputMessageDeleted;
        delete task;
    }
    QVERIFY(deletedTask);
}

void TestMessagesPanel::processing_data()
{
    // "no prompt" turns the name query off, "named" answers with a name, and "cancelled" makes the
    // prompt return false so nothing is processed.
    QTest::addColumn<bool>("askName");
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<QString>("name");
    QTest::newRow("no prompt") << false << false << QString();
    QTest::newRow("named") << true << false << QStringLiteral("Петров Петр Петрович");
    QTest::newRow("cancelled") << true << true << QString();
}

void TestMessagesPanel::processing()
{
    QFETCH(bool, askName);
    QFETCH(bool, cancel);
    QFETCH(QString, name);
    CNirtaMessage first;
    CNirtaMessage second;
    CNirtaMessage third;
    writeMessage(Input, "00000001", QStringLiteral("Первое"), {}, &first);
    writeMessage(Input, "00000002", QStringLiteral("Второе"), {}, &second);
    writeMessage(Input, "00000003", QStringLiteral("Третье"), {}, &third);
    m_window->init();
    CMessagesModel *model = CGod::instance()->messagesModel();
    QVERIFY(model->waitForLoaded());
    // The option is set after loading, and the window context's prompt is replaced by one that
    // counts calls, hands over the row's name and reports cancel as failure.
    Keys::queryOperatorName.set(askName);
    int asked = 0;
    CGod::instance()->windowContext()->askOperatorName = [&](QWidget *, QString *given) {
        ++asked;
        *given = name;
        return !cancel;
    };
    // Yields "-" for a missing or unprocessed node, the comment of the first own Processed row, or
    // "?" when processed without such a row; the "no prompt" row therefore expects an empty
    // comment.
    const auto processedWith = [model](const QString &id) -> QString {
        const CMessagesModel::MessageNode *node = model->find(id, false);
        if (!node || node->unprocessed())
            return QStringLiteral("-");
        for (const CMessageStatusModel::Row &row : node->ownRows()) {
            if (row.status == CMessageStatusModel::Processed)
                return row.comment;
        }
        return QStringLiteral("?");
    };
    // A cancelled prompt must leave both messages unprocessed.
    const QString expected = cancel ? QStringLiteral("-") : name;

    // Two chosen in the list, processed with the shortcut the button names.
    CMessagesWidget *panel = m_window->messagesWidget();
    auto *button = panel->findChild<QPushButton *>("pbnProcess");
    // Disabled while nothing is selected.
    QVERIFY(!button->isEnabled());
    panel->selectMessage(first.id);
    // The second message is added to the selection through the filter's mapping, so both rows are
    // selected at once.
    panel->messagesView()->selectionModel()->select(
        panel->filter()->mapFromSource(model->indexOf(model->find(second.id, false))),
        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QVERIFY(button->isEnabled());
    // The tooltip names the shortcut; the test then presses Ctrl+D on the focused list rather than
    // clicking.
    QVERIFY(button->toolTip().contains(QStringLiteral("Ctrl+D")));
    // Shown and focused so the key press reaches the list.
    panel->show();
    panel->messagesView()->setFocus();
    QTest::keyClick(panel->messagesView(), Qt::Key_D, Qt::ControlModifier);
    // Two messages bring one prompt, not two.
    QCOMPARE(asked, askName ? 1 : 0);
    QCOMPARE(processedWith(first.id), expected);
    QCOMPARE(processedWith(second.id), expected);
    QCOMPARE(processedWith(third.id), QStringLiteral("-"));
    // After processing, the selection holds only processed messages and the button disables; a
    // cancel leaves it enabled. The unprocessed count goes 3 to 1, or stays 3.
    QCOMPARE(button->isEnabled(), cancel);
    QCOMPARE(model->unprocessedCount(), cancel ? 3 : 1);

    // The view dialog has its own button, for an unprocessed incoming message only.
    CViewMessageDialog *dialog = m_window->viewMessageClicked(model->find(third.id, false));
    auto *viewButton = dialog->findChild<QPushButton *>("pbnProcess");
    // The dialog may stay off screen under the test, so a hidden dialog is also accepted.
    QVERIFY(viewButton->isVisible() || !dialog->isVisible());
    QVERIFY(viewButton->isEnabled());
    // The click goes through the same prompt hook as the panel's shortcut.
    QTest::mouseClick(viewButton, Qt::LeftButton);
    QCOMPARE(processedWith(third.id), expected);
    QCOMPARE(viewButton->isEnabled(), cancel);
    dialog->close();
    // No message box may appear anywhere in processing.
    QVERIFY(m_boxes.isEmpty());
}

void TestMessagesPanel::controlWindow()
{
    CNirtaMessage out;
    writeMessage(Output, "00000001", QStringLiteral("Ждет"), {}, &out);
    m_window->init();
    QVERIFY(CGod::instance()->messagesModel()->waitForLoaded());
    // Triggering the action again must bring back the same widget, not a second one.
    m_window->controlAction()->trigger();
    CControlWidget *control = m_window->controlWidget();
    QVERIFY(control);
    m_window->controlAction()->trigger();
    QCOMPARE(m_window->controlWidget(), control);
    // Refreshed explicitly so the waiting tab picks up the output message.
    control->waitingModel()->refresh();
    QTreeView *waiting = control->view(CControlWidget::WaitingTab);
    QCOMPARE(waiting->model()->rowCount(), 1);
    QVERIFY(!waiting->model()->index(0, CControlModel::StateColumn).data().toString().isEmpty());

    // Enter opens the message; "Каналы" shows the channels page of the main window.
    waiting->setCurrentIndex(waiting->model()->index(0, 0));
    // Return on the current row opens exactly one view dialog, for that message's id.
    QTest::keyClick(waiting, Qt::Key_Return);
    QCOMPARE(m_window->viewDialogs().size(), 1);
    QCOMPARE(m_window->viewDialogs().first()->messageId(), out.id);
    m_window->viewDialogs().first()->close();
    // The control window's channels button checks the main window's own channels button.
    QTest::mouseClick(control->findChild<QPushButton *>("pbnChannels"), Qt::LeftButton);
    QVERIFY(m_window->findChild<QPushButton *>("pbnChannels")->isChecked());
}

void TestMessagesPanel::searchNarrowsTheList()
{
    writeMessage(Input, "00000001", QStringLiteral("Ёлки на складе"));
    writeMessage(Input, "00000002", QStringLiteral("Сводка"));
    writeMessage(Input, "00000003", QStringLiteral("Заявка"));
    writeMessage(Output, "00000004", QStringLiteral("Склад закрыт"));
    m_window->init();
    QVERIFY(CGod::instance()->messagesModel()->waitForLoaded());
    // The search index becomes ready asynchronously, so the test polls for it.
    QTRY_VERIFY(CGod::instance()->messageSearch()->isReady());
    CMessagesWidget *panel = m_window->messagesWidget();
    panel->show();
    // Three input rows; "Склад закрыт" is in the Output tree, which the list does not show.
    QCOMPARE(panel->filter()->rowCount(), 3);
    // The search field stays hidden until Ctrl+F.
    QVERIFY(!panel->searchEdit()->isVisible());

    panel->messagesView()->setFocus();
    QTest::keyClick(panel->messagesView(), Qt::Key_F, Qt::ControlModifier);
    QVERIFY(panel->searchEdit()->isVisible());
    QVERIFY(panel->searchEdit()->hasFocus());
    // "е" finds "ё", a beginning finds the word, and the hits of other trees are counted.
    typeText(panel->searchEdit(), QStringLiteral("ЕЛК"));
    QTRY_COMPARE(panel->filter()->rowCount(), 1);
    // The hit label gives the total and then the count for each tree that has hits.
    QCOMPARE(panel->searchHits()->text(), QStringLiteral("Найдено: 1 (Входящие: 1)"));
    panel->searchEdit()->clear();
    // "склад" matches "Ёлки на складе" in Input and "Склад закрыт" in Output: 2 hits in all, yet
    // the list shows only the 1 input row.
    typeText(panel->searchEdit(), QStringLiteral("склад"));
    QTRY_COMPARE(panel->searchHits()->text(), QStringLiteral("Найдено: 2 (Входящие: 1, Исходящие: 1)"));
    QCOMPARE(panel->filter()->rowCount(), 1);
    // What the operator types is words, never an error.
    panel->searchEdit()->clear();
    // A quote, a star, OR and an unclosed parenthesis: read as plain words they match nothing,
    // giving zero hits, an empty list and no box.
    typeText(panel->searchEdit(), QStringLiteral("\"склад* OR ("));
    QTRY_COMPARE(panel->searchHits()->text(), QStringLiteral("Найдено: 0"));
    QCOMPARE(panel->filter()->rowCount(), 0);
    QVERIFY(m_boxes.isEmpty());

    // Escape hides the field and brings back all three rows.
    QTest::keyClick(panel->searchEdit(), Qt::Key_Escape);
    QVERIFY(!panel->searchEdit()->isVisible());
    QCOMPARE(panel->filter()->rowCount(), 3);
}

void TestMessagesPanel::viewingAnInputMessage()
{
    CNirtaMessage m;
    const QString dir = writeMessage(Input, "00000001", QStringLiteral("Важное"), {{"a.txt", "abc"}}, &m);
    m_window->init();
    QVERIFY(CGod::instance()->messagesModel()->waitForLoaded());
    CMessagesModel *model = CGod::instance()->messagesModel();
    // The statistics label is compared as a whole; opening the message below turns its first
    // figure from 1 to 0.
    QCOMPARE(m_window->statisticsWidget()->text(), QStringLiteral("1 1 0 0"));

    // Counting before and after isolates these openings from older journal rows.
    const QString views = "SELECT COUNT(*) FROM userActions WHERE action LIKE '%росмотр%'";
    const int viewsBefore = journalCount(views);
    CViewMessageDialog *dialog = m_window->viewMessageClicked(model->find(m.id, false));
    QVERIFY(dialog);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Входящее сообщение \"Важное\""));
    QCOMPARE(dialog->findChild<QLineEdit *>("leSender")->text(), peer);
    // The own station among the receivers is no unknown receiver.
    QVERIFY(dialog->findChild<QLabel *>("lbReceiversWarning")->isHidden());
    QVERIFY(dialog->findChild<QLabel *>("lbSenderWarning")->isHidden());
    QCOMPARE(dialog->findChild<QPlainTextEdit *>("teText")->toPlainText(), m.text);
    // An open dialog locks its message; closing releases it.
    QVERIFY(model->isLocked(model->find(m.id, false)));
    QCOMPARE(m_window->statisticsWidget()->text(), QStringLiteral("0 1 0 0"));
    // A second opening brings the same dialog and adds nothing.
    QCOMPARE(m_window->viewMessageClicked(model->find(m.id, false)), dialog);
    dialog->close();
    // Closing takes effect asynchronously, so the test polls until the dialog list is empty.
    QTRY_VERIFY(m_window->viewDialogs().isEmpty());
    QVERIFY(!model->isLocked(model->find(m.id, false)));
    // A second real opening: the journal gets two rows, yet the message gets only one Viewed
    // status and one transport task.
    m_window->viewMessageClicked(model->find(m.id, false))->close();

    CMessageStatuses statuses;
    // Statuses are reloaded from the folder; an empty result from load is taken as success.
    QVERIFY(statuses.load(QDir(dir)).isEmpty());
    int viewed = 0;
    // The model under the empty name holds the own rows, the same one writeMessage filled with
    // Received.
    for (const CMessageStatusModel::Row &row : statuses.model(QString())->rows())
        viewed += row.status == CMessageStatusModel::Viewed;
    QCOMPARE(viewed, 1);
    const QList<CTask *> tasks = transportTasks();
    QCOMPARE(tasks.size(), 1);
    QCOMPARE(static_cast<CTaskMessageStatus *>(tasks.first())->status, qint32(CMessageStatusModel::Viewed));
    qDeleteAll(tasks);
    QCOMPARE(journalCount(views), viewsBefore + 2);
}

void TestMessagesPanel::incompleteMessageOpensForViewing()
{
    CNirtaMessage m;
    writeMessage(Incomplete, "00000001", QStringLiteral("Принимается"), {}, &m);
    m_window->init();
    QVERIFY(CGod::instance()->messagesModel()->waitForLoaded());
    m_window->messagesWidget()->selectMessage(m.id);
    // pbnOpen acts on the selected message, just as a double click would.
    QTest::mouseClick(m_window->messagesWidget()->findChild<QPushButton *>(QStringLiteral("pbnOpen")), Qt::LeftButton);
    QCOMPARE(m_window->viewDialogs().size(), 1);
    CViewMessageDialog *dialog = m_window->viewDialogs().first();
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Входящее сообщение \"Принимается\""));
    // Only a complete message is viewed: nothing goes to the transport.
    QVERIFY(transportTasks().isEmpty());
    dialog->close();
}

void TestMessagesPanel::viewingAnOutputMessageByReceiver()
{
    CNirtaMessage m;
    writeMessage(Output, "00000001", QStringLiteral("Запрос"), {{"a.txt", "abc"}}, &m);
    // The stored copy is removed after writing, so the message still lists a.txt while the file is
    // gone; checking remove proves the path matched.
    QVERIFY(QFile::remove(CMessageDirsModel::dir(Output, 0).absoluteFilePath("00000001/files/a.txt")));
    m_window->init();
    QVERIFY(CGod::instance()->messagesModel()->waitForLoaded());
    const CMessagesModel::MessageNode *node = CGod::instance()->messagesModel()->find(m.id, false);
    // Opened for one receiver, the dialog makes that receiver's status tab current.
    m_window->viewMessageReceiverClicked(node, peer);
    QCOMPARE(m_window->viewDialogs().size(), 1);
    CViewMessageDialog *dialog = m_window->viewDialogs().first();
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Исходящее сообщение \"Запрос\""));
    auto *tabs = dialog->findChild<QTabWidget *>("tabWidget");
    QCOMPARE(tabs->tabText(tabs->currentIndex()), QStringLiteral("Статусы '%1'").arg(peer));
    QVERIFY(dialog->findChild<QLabel *>("lbSenderWarning")->isHidden()); // sent by the own station
    // The stored file is gone: named under the list, and an output message gets no Viewed.
    QCOMPARE(dialog->findChild<QLabel *>("lbAttachesWarning")->text(),
             QStringLiteral("Следующие вложения не найдены в списке вложений: a.txt"));
    QVERIFY(transportTasks().isEmpty());

    // Deleting from the dialog closes it and removes the message.
    QTest::mouseClick(dialog->findChild<QPushButton *>("pbnDelete"), Qt::LeftButton);
    // The dialog's delete asks with its own wording and no count; m_answer is still Yes from init.
    QCOMPARE(m_boxes.last(), QStringLiteral("Вы действительно хотите удалить сообщение?"));
    QTRY_VERIFY(m_window->viewDialogs().isEmpty());
    // After deletion the model no longer finds the id.
    QVERIFY(!CGod::instance()->messagesModel()->find(m.id, false));
}

void TestMessagesPanel::savingRestoresAttachments()
{
    // Just over 3 MiB with content that changes from byte to byte, so a cut short or shuffled copy
    // fails the byte comparison below.
    QByteArray big(3 * 1024 * 1024 + 17, '\0');
    for (int i = 0; i < big.size(); ++i)
        big[i] = char((i * 7919) >> 3);
    CNirtaMessage m;
    writeMessage(Input, "00000001", QStringLiteral("Отчёт: итоги?"), {{"big.bin", big}, {"small.txt", "строка"}}, &m);
    m_window->init();
    QVERIFY(CGod::instance()->messagesModel()->waitForLoaded());
    QTemporaryDir target;
    CMessagesWidget *panel = m_window->messagesWidget();
    CViewMessageDialog *dialog = m_window->viewMessageClicked(CGod::instance()->messagesModel()->find(m.id, false));
    QVERIFY(dialog);
    // Two rounds save into the same target folder; the second must not overwrite the first.
    for (int round = 0; round < 2; ++round) {
        panel->save(m.id, target.path());
        // Saving runs in the background, so the panel reports it busy right after save returns.
        QVERIFY(panel->isSaving());
        if (round == 0) {
            // A second save is refused before any folder is asked for.
            bool asked = false;
            // A temporary hook flags any folder request; pressing the dialog's save while busy
            // must show only the wait box.
            Global::setChooseDirectoryHook([&asked](const QString &, const QString &) {
                asked = true;
                return QString();
            });
            QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("pbnSave")), Qt::LeftButton);
            QVERIFY(!asked);
            QCOMPARE(m_boxes, QStringList{QStringLiteral("Дождитесь сохранения другого сообщения")});
            m_boxes.clear();
            // The default hook is put back before the round ends.
            Global::setChooseDirectoryHook([this](const QString &, const QString &) { return m_chosenDir; });
        }
        // Up to 30 seconds for the large attachment to be written.
        QTRY_VERIFY_WITH_TIMEOUT(!panel->isSaving(), 30000);
    }
    dialog->close();
    // Sorted by name, the copy with the trailing "_" comes second, so at(1) is the later save.
    const QStringList folders = QDir(target.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    QCOMPARE(folders.size(), 2);
    QCOMPARE(folders.at(1), folders.at(0) + "_");
    for (const QString &folder : folders) {
        QDir saved(target.filePath(folder));
        QFile restored(saved.filePath("files/big.bin"));
        QVERIFY(restored.open(QIODevice::ReadOnly));
        QVERIFY(restored.readAll() == big);
        QFile small(saved.filePath("files/small.txt"));
        QVERIFY(small.open(QIODevice::ReadOnly));
        QCOMPARE(small.readAll(), QByteArray("строка"));
        QVERIFY(saved.exists(QStringLiteral("Сообщение.txt")));
    }
    // After saving, the message is unlocked again and carries a Saved status of its own.
    QVERIFY(!CGod::instance()->messagesModel()->isLocked(CGod::instance()->messagesModel()->find(m.id, false)));
    QVERIFY(CGod::instance()->messagesModel()->find(m.id, false)->ownStatuses()->contains(CMessageStatusModel::Saved));
    QCOMPARE(m_boxes, QStringList());
    // The status bar says where the last one went.
    QCOMPARE(m_window->findChild<QLabel *>(QStringLiteral("lbStatusMessage"))->text(),
             QStringLiteral("Сообщение сохранено в каталог '%1'").arg(QDir::toNativeSeparators(target.filePath(folders.at(1)))));
    // However long the path, the transport state beside it keeps its room.
    auto *transport = m_window->findChild<QWidget *>(QStringLiteral("CTransportStateWidget"));
    // The window is shown at 1024 by 600 so the status bar lays out with the long path in it.
    m_window->resize(1024, 600);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    QTRY_VERIFY(transport->width() >= transport->minimumSizeHint().width());
}

void TestMessagesPanel::newInputMessageTask()
{
    // Initialised before the message is written, so the loaded model does not contain it.
    m_window->init();
    QVERIFY(CGod::instance()->messagesModel()->waitForLoaded());
    CNirtaMessage m;
    const QString dir = writeMessage(Input, "00000001", QStringLiteral("Новое"), {}, &m);
    CTaskNewInputMessage task;
    task.secrecy = 0;
    task.messageId = m.id;
    task.sender = peer;
    const QString path = Global::toInterfaceDir(0).absoluteFilePath("00000001.task");
    // The task is written into the level-0 interface folder; an empty result from save is taken as
    // success.
    QVERIFY(task.save(path, false).isEmpty());

    // Not in the model yet: the task stays for the next scan.
    CGod::instance()->tasksManager()->newTask(path);
    // The first newTask leaves the file in place because the model does not know the id.
    QVERIFY(QFile::exists(path));
    CGod::instance()->messagesModel()->newMessage(Input, QDir(dir));
    // Once newMessage registers the folder, the same task is consumed, its file removed and a
    // notification added.
    CGod::instance()->tasksManager()->newTask(path);
    QVERIFY(!QFile::exists(path));
    const QList<CNotificationWidget *> entries = CGod::instance()->notificationsWidget()->entries();
    QVERIFY(!entries.isEmpty());
    // The newest entry comes first and names this message and its sender.
    QCOMPARE(entries.first()->messageId(), m.id);
    QVERIFY(entries.first()->text().contains(peer));
}

void TestMessagesPanel::previewMarksViewed()
{
    CNirtaMessage m;
    writeMessage(Input, "00000001", QStringLiteral("Превью"), {}, &m);
    m_window->init();
    QVERIFY(CGod::instance()->messagesModel()->waitForLoaded());
    CMessagesWidget *panel = m_window->messagesWidget();
    // Preview is switched on before selecting, so selecting fills the preview's title field.
    QTest::mouseClick(m_window->findChild<QPushButton *>("pbnPreview"), Qt::LeftButton);
    panel->selectMessage(m.id);
    QCOMPARE(m_window->previewedMessageId(), m.id);
    QCOMPARE(m_window->findChild<QLineEdit *>("leTitle")->text(), QStringLiteral("Превью"));
    // Polled because the viewed state may change after the preview is shown rather than at once.
    QTRY_VERIFY(!CGod::instance()->messagesModel()->find(m.id, false)->unviewed());
}

void TestMessagesPanel::enterOpensAndDeleteDeletes()
{
    CNirtaMessage m;
    writeMessage(Input, "00000001", QStringLiteral("Клавиши"), {}, &m);
    m_window->init();
    QVERIFY(CGod::instance()->messagesModel()->waitForLoaded());
    m_window->messagesWidget()->selectMessage(m.id);
    auto *list = m_window->messagesWidget()->findChild<QTreeView *>(QStringLiteral("tvMessages"));
    // Return on the selected row opens one view dialog.
    QTest::keyClick(list, Qt::Key_Return);
    QCOMPARE(m_window->viewDialogs().size(), 1);
    m_window->viewDialogs().first()->close();
    QTRY_VERIFY(m_window->viewDialogs().isEmpty());

    // Delete asks first; No keeps the message, Yes removes it.
    m_answer = QMessageBox::No;
    // The Delete key asks the same plural question as the button, here with a count of 1.
    QTest::keyClick(list, Qt::Key_Delete);
    QCOMPARE(m_boxes, QStringList{QStringLiteral("Вы действительно хотите удалить 1 сообщение")});
    QVERIFY(CGod::instance()->messagesModel()->find(m.id, false));
    m_answer = QMessageBox::Yes;
    QTest::keyClick(list, Qt::Key_Delete);
    // A second box answered Yes removes the message.
    QCOMPARE(m_boxes.size(), 2);
    QVERIFY(!CGod::instance()->messagesModel()->find(m.id, false));
    // With nothing selected the keys do nothing.
    QTest::keyClick(list, Qt::Key_Delete);
    QTest::keyClick(list, Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(m_boxes.size(), 2);
    QVERIFY(m_window->viewDialogs().isEmpty());
}

void TestMessagesPanel::viewDialogFitsAndTabsInOrder()
{
    CNirtaMessage m;
    writeMessage(Input, "00000001", QStringLiteral("Порядок"), {}, &m);
    m_window->init();
    QVERIFY(CGod::instance()->messagesModel()->waitForLoaded());
    CViewMessageDialog *dialog = m_window->viewMessageClicked(CGod::instance()->messagesModel()->find(m.id, false));
    QVERIFY(dialog);
    // A 1024 by 600 screen holds it with its frame.
    QVERIFY2(dialog->width() <= 1008 && dialog->height() <= 560, qPrintable(QStringLiteral("%1x%2").arg(dialog->width()).arg(dialog->height())));
    QVERIFY(dialog->minimumSizeHint().height() <= 560);
    // The dialog must be the active window for Tab to move focus among its widgets.
    QApplication::setActiveWindow(dialog);
    QVERIFY(QTest::qWaitForWindowActive(dialog));
    QWidget *start = dialog->findChild<QWidget *>(QStringLiteral("leId"));
    start->setFocus();
    QStringList order;
    // Up to 30 presses, stopping when focus comes back to leId; the cap ends the loop if focus
    // never cycles back.
    for (int i = 0; i < 30; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        if (QApplication::focusWidget() == start)
            break;
        order << QApplication::focusWidget()->objectName();
    }
    // qt_tabwidget_tabbar is the object name Qt gives a QTabWidget's own tab bar.
    QCOMPARE(order, (QStringList{"leSender", "leReceivers", "lePriority", "leSecrecy", "leDeadline", "leTitle",
                                 "qt_tabwidget_tabbar", "teText", "pbnReply", "pbnResend", "pbnDelete", "pbnSave",
                                 "pbnProcess", "pbnClose"}));
    // On the other pages the tab bar leads into the page's own fields.
    auto *tabs = dialog->findChild<QTabWidget *>("tabWidget");
    // Page 1 holds the attachments list and page 2 the status history.
    const QList<QStringList> pages{{"tvAttaches"}, {"tvStatuses"}}; // an input message has one history
    for (int page = 1; page <= 2; ++page) {
        tabs->setCurrentIndex(page);
        tabs->tabBar()->setFocus();
        QStringList fields;
        // One press more than the page has fields, so the last one must land on pbnReply, the
        // first button after the tabs.
        for (int i = 0; i < pages.at(page - 1).size() + 1; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            fields << QApplication::focusWidget()->objectName();
        }
        QCOMPARE(fields, pages.at(page - 1) + QStringList{"pbnReply"});
    }
    dialog->close();
}

// The abonents page under the trees hears the transport's reports, reads the general options
// again after the general page is saved, and hands its new-message request on.
void TestMessagesPanel::abonentsPageFollowsTheTransportAndTheOptions()
{
    m_window->init();
    CMessagesWidget *panel = m_window->messagesWidget();
    CAbonentsStateWidget *abonents = panel->abonentsWidget();
    QVERIFY(abonents);
    CAbonentsStatesFilter *filter = abonents->filter();
    const QString key = Global::nameKey(peer);
    // The peer's record is found by its name key and starts Undetermined.
    QVERIFY(filter->hasRecord(key));
    QCOMPARE(filter->record(key).state, int(CAbonentsStatesFilter::Undetermined));

    // The transport's signal is emitted directly; an answer time of now turns the record Online.
    emit CGod::instance()->transportIpc()->abonentLastAnswerChanged(key, QDateTime::currentDateTimeUtc());
    QCOMPARE(filter->record(key).state, int(CAbonentsStatesFilter::Online));

    // Setting the key alone does not change the filter; it reads the option again only on
    // settingsSaved with this argument. The key is put back to false so later tests start with it
    // off.
    QVERIFY(Keys::onlyOnlineAbonents.set(true));
    QVERIFY(!filter->onlyOnline());
    CGod::instance()->settingsSaved(0x020);
    QVERIFY(filter->onlyOnline());
    QVERIFY(Keys::onlyOnlineAbonents.set(false));
    CGod::instance()->settingsSaved(0x020);

    // QSignalSpy can only store arguments of registered meta types, and the signal carries a
    // MessageAbonent.
    qRegisterMetaType<MessageAbonent>();
    QSignalSpy spy(panel, &CMessagesWidget::newMessageToAbonent);
    // The panel must forward the abonents page's request as its own signal, once.
    emit abonents->newMessageToAbonent(MessageAbonent(peer));
    QCOMPARE(spy.count(), 1);
}

void TestMessagesPanel::fileDialogsStartInTheOperatorsFolders_data()
{
    // An empty value, a folder that does not exist, and the relative ".", even though it exists,
    // all fall back; only an existing absolute folder is kept.
    QTest::addColumn<QString>("remembered");
    QTest::addColumn<bool>("kept");
    QTest::newRow("nothing yet") << QString() << false;
    QTest::newRow("last folder") << QDir::tempPath() << true;
    QTest::newRow("last folder gone") << QDir::temp().filePath(QStringLiteral("nirta-gone-folder")) << false;
    QTest::newRow("relative") << QStringLiteral(".") << false;
}

// A file dialog opens where the operator last was, or in the documents folder, and never in
// the program's working directory.
void TestMessagesPanel::fileDialogsStartInTheOperatorsFolders()
{
    QFETCH(QString, remembered);
    QFETCH(bool, kept);
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // The fallback is the documents location when it is a directory, otherwise the home folder.
    const QString fallback = QFileInfo(documents).isDir() ? documents : QDir::homePath();
    QCOMPARE(Global::dialogStartFolder(remembered), kept ? remembered : fallback);
    // Saving a message asks with that folder.
    Keys::lastSaveDir.set(remembered);
    QString start;
    Global::setChooseDirectoryHook([&start](const QString &, const QString &folder) {
        start = folder;
        return QString();
    });
    MessageSaving::chooseFolder(m_window, QStringLiteral("Укажите"));
    // The default hook is restored before comparing, since a failing QCOMPARE returns early and
    // would leave a hook that writes to this test's local start.
    Global::setChooseDirectoryHook([this](const QString &, const QString &) { return m_chosenDir; });
    QCOMPARE(start, kept ? remembered : fallback);
    // The start may equal the working directory only when the fallback itself is that directory.
    QVERIFY(start != QDir::currentPath() || start == fallback);
}

// A status added while the message is open (saved, here) shows in its history at once.
void TestMessagesPanel::openViewFollowsTheStatuses()
{
    CNirtaMessage m;
    writeMessage(Input, "00000001", QStringLiteral("Важное"), {}, &m);
    m_window->init();
    CMessagesModel *model = CGod::instance()->messagesModel();
    QVERIFY(model->waitForLoaded());
    CViewMessageDialog *dialog = m_window->viewMessageClicked(model->find(m.id, false));
    auto *view = dialog->findChild<QTableView *>(QStringLiteral("tvStatuses"));
    QVERIFY(view);
    // Collects the text of every cell of the status table, row by row.
    const auto shown = [view] {
        QStringList texts;
        for (int row = 0; row < view->model()->rowCount(); ++row)
            for (int column = 0; column < view->model()->columnCount(); ++column)
                texts << view->model()->index(row, column).data().toString();
        return texts;
    };
    QVERIFY(!shown().join(QLatin1Char('|')).contains(QStringLiteral("Сохранено")));
    // addInputMessageStatus returns an empty string on success; the comment passed here must
    // appear in parentheses after the status name.
    QCOMPARE(CGod::instance()->messagesActions()->addInputMessageStatus(model->find(m.id, false),
                                                                        QDateTime::currentDateTime(),
                                                                        CMessageStatusModel::Saved, QStringLiteral("/home/op")),
             QString());
    // Checked without waiting, so the open dialog's table must already show the new row.
    QVERIFY2(shown().contains(QStringLiteral("Сохранено (/home/op)")), qPrintable(shown().join(QLatin1Char('|'))));
    dialog->close();
}

void TestMessagesPanel::escapeClosesChildWindowsOnlyWhenChosen_data()
{
    QTest::addColumn<bool>("chosen");
    QTest::newRow("off") << false;
    QTest::newRow("on") << true;
}

// Esc in the compose, view, journals and settings windows, pressed where the focus is.
void TestMessagesPanel::escapeClosesChildWindowsOnlyWhenChosen()
{
    QFETCH(bool, chosen);
    // Set before the windows are created, and set back to false at the end for later tests.
    Keys::closeChildWindows.set(chosen);
    CNirtaMessage m;
    writeMessage(Input, "00000001", QStringLiteral("Важное"), {}, &m);
    m_window->init();
    QVERIFY(CGod::instance()->messagesModel()->waitForLoaded());
    // QPointer turns null if a window is deleted when closed, which the chosen branch accepts as
    // closed.
    QList<QPointer<QWidget>> windows;
    windows << m_window->viewMessageClicked(CGod::instance()->messagesModel()->find(m.id, false));
    CNewMessageDialog *compose = m_window->createNewMessageDialog();
    compose->show();
    windows << compose;
    m_window->journalsAction()->trigger();
    m_window->settingsAction()->trigger();
    // The journals and settings windows are picked out among the top-level widgets by their
    // visible titles, making four windows with the view and compose dialogs.
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (top->isVisible() && (top->windowTitle() == QStringLiteral("Журналы") || top->windowTitle() == QStringLiteral("Настройки")))
            windows << top;
    }
    QCOMPARE(windows.size(), 4);
    for (const QPointer<QWidget> &window : windows) {
        QVERIFY(window && window->isVisible());
        // Escape goes to the focused child where there is one, as an operator's key press would.
        QWidget *target = window->focusWidget() ? window->focusWidget() : window.data();
        QTest::keyClick(target, Qt::Key_Escape);
        // When the option is on every window must close or be deleted; when it is off every one
        // must stay visible.
        if (chosen)
            QTRY_VERIFY2(!window || !window->isVisible(), qPrintable(window->windowTitle()));
        else
            QVERIFY2(window && window->isVisible(), qPrintable(window->windowTitle()));
    }
    QVERIFY(m_boxes.isEmpty());
    Keys::closeChildWindows.set(false);
}

// QTEST_MAIN creates the application object and runs every test slot with its data rows.
QTEST_MAIN(TestMessagesPanel)
#include "tst_messagespanel.moc"
