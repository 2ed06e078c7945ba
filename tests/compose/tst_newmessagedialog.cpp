/*
 * Drives the compose dialog through its widgets with simulated keys and clicks, then checks what
 * each action left behind: directories in the message trees, rows in the journals' SQLite files,
 * values in the settings and lines in the transport process's log. initTestCase builds the shared
 * world once: an in-process installation, a message-box hook that records each box and pops
 * scripted answers, a running transport process, a book of three abonents and one group, open
 * journals and a connected transport link. init empties the recorded boxes and queued answers
 * before every test function and data row, so each test reads m_boxes from empty and queues only
 * the answers it needs. Small helpers find named children, write attachment files, wait for a send
 * to settle and read journal rows.
 */
#include "core/settingskeys.h"
// The compose dialog in a throw-away installation with the controller, the journals and a
// real transport stand-in: a message typed and sent through the dialog lands in the output
// tree as the other programs read it, in the journals and at the transport; refusals,
// replies, resending, drafts and a vanished attachment leave what they should.
#include "abonents/cabonentsfilter.h"
#include "abonents/cabonentsmodel.h"
#include "core/applicationclosing.h"
#include "app/cgod.h"
#include "core/global.h"
#include "core/log.h"
#include "gui/messagebox.h"
#include "core/settingsfile.h"
#include "ipc/ctransportipc.h"
#include "journals/cjournalsmanager.h"
#include "messages/cmessagedirsmodel.h"
#include "messages/cmessagestatuses.h"
#include "messages/ctransmitinfo.h"
#include "tests/compose/composetestsupport.h"
#include "tests/integration/daemonprocess.h"
#include "tests/support/testinstallation.h"
#include "ui/cnewmessagedialog.h"
#include "gui/creceiversdialog.h"
#include "gui/creceiverslineedit.h"

#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QContextMenuEvent>
#include <QDateTimeEdit>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QToolButton>
#include <QTreeView>
#include <QGuiApplication>
#include <QScreen>
#include <QtTest>
#include <memory>

using namespace ComposeTest;

namespace {

// Names of the immediate subdirectories, sorted by name, so a list taken before an action compares
// equal to one taken after when nothing was added or removed.
QStringList subdirs(const QDir &dir)
{
    return dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

// Types as the keyboard would, Cyrillic included; a line feed is the Return key.
void typeText(QWidget *widget, const QString &text)
{
    // Focus is set as well as the events being aimed at the widget, so checks on
    // QApplication::focusWidget see the widget that was typed into.
    widget->setFocus();
    // Each character goes as its own key event with the character as event text and an unknown key
    // code, so letters with no Qt key code, Cyrillic among them, still arrive as typed input.
    for (const QChar c : text) {
        // A line feed is sent as a real Return key, so each widget handles it as Enter would be
        // handled rather than receiving a literal character.
        if (c == QLatin1Char('\n'))
            QTest::keyClick(widget, Qt::Key_Return);
        else
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

} // namespace

// One test object serves the whole run: the installation, the transport process and the temporary
// directory are members shared by every test, while the recorded boxes and queued answers are
// reset in init.
class TestNewMessageDialog : public QObject
{
    Q_OBJECT

private slots:
    // initTestCase and cleanupTestCase run once around all tests; init runs before each test
    // function and before each row of a _data table.
    void initTestCase();
    void cleanupTestCase();
    void init();
    void sendThroughTheDialog();
    void refusalsLeaveTheDialogUnchanged_data();
    void refusalsLeaveTheDialogUnchanged();
    void receiversOutsideTheBook_data();
    void receiversOutsideTheBook();
    void keyboardSends_data();
    void keyboardSends();
    void tabOrderAndHelp();
    void titleField_data();
    void titleField();
    void replyQuotesTheSource_data();
    void replyQuotesTheSource();
    void resendTakesStoredFilesOverUnchanged();
    void vanishedAttachmentLeavesNoMessage();
    void draftSavedReopenedAndSent();
    void closeAsks_data();
    void closeAsks();
    void damagedDraftAttachment_data();
    void damagedDraftAttachment();
    void startSettingsAndGeometry();
    void staysOnScreen_data();
    void staysOnScreen();
    void sentDraftAsksNothing();
    void deadlineDefaultFromSwitchingOn();
    void receiversDialog();
    void receiversLineEdit();
    void completionChosenWithTheKeyboard_data();
    void completionChosenWithTheKeyboard();

private:
    // Returns a shown compose dialog owned by the caller; the unique_ptr destroys it when the test
    // ends, so a dialog left open does not carry over into the next test.
    std::unique_ptr<CNewMessageDialog> newDialog();
    template <typename T>
    T *child(QWidget *dialog, const char *name) const
    {
        // Looks the widget up by object name and type; qFatal ends the whole run when it is
        // absent, instead of handing the caller a null pointer.
        T *w = dialog->findChild<T *>(QString::fromLatin1(name));
        if (!w)
            qFatal("no child %s", name);
        return w;
    }
    // Writes the content under files/ in the temporary directory and returns the absolute path,
    // for use as an attachment source.
    QString file(const QString &name, const QByteArray &content) const;
    // Clicks a button and waits until the dialog has closed or shown a box.
    bool clickAndSettle(CNewMessageDialog *dialog, const char *button);
    // The rows of a query on a level's journal, fields joined by '|'.
    QStringList queryRows(int level, const QString &sql, const QString &value);
    // A shown dialog that has the focus, as the operator's window would.
    bool activate(QWidget *dialog);

    // Throw-away installation whose directories and ini files the code under test reads and
    // writes.
    TestInstallation m_inst;
    // Started once in initTestCase and terminated in cleanupTestCase; its log shows whether a sent
    // message reached it.
    std::unique_ptr<DaemonProcess> m_transport;
    // Holds attachment source files and serves as scratch space for restored and storeMessage.
    QTemporaryDir m_tmp;
    // Every box shown, as "title: text", in the order shown; tests usually compare the list whole.
    QStringList m_boxes;
    // Answers for the next boxes, first in first out; when empty, the hook answers Yes if Yes is
    // offered and Ok otherwise.
    QList<QMessageBox::StandardButton> m_answers;
};

void TestNewMessageDialog::initTestCase()
{
    QVERIFY(m_inst.isValid());
    QVERIFY(m_tmp.isValid());
    // The installation is prepared before CGod::instance is first called further down, so the
    // singleton and the journals are created with it already in place.
    m_inst.useInProcess();
    m_inst.writeFreePorts();
    m_inst.writeIni(QStringLiteral("settings.ini"), {{QStringLiteral("Details/copySleep"), 1}});
    QCoreApplication::setApplicationName(QStringLiteral("tst_newmessagedialog"));
    // Every box goes through this hook instead of a modal window, so no test blocks: the box is
    // recorded, then answered from m_answers, or with Yes where Yes is one of the buttons and Ok
    // where it is not. A question offering Yes therefore gets Yes unless a test queued another
    // answer first.
    Global::setMessageBoxHook([this](QMessageBox::Icon, const QString &title, const QString &text,
                                     QMessageBox::StandardButtons buttons) {
        m_boxes << title + QStringLiteral(": ") + text;
        if (!m_answers.isEmpty())
            return m_answers.takeFirst();
        return buttons.testFlag(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok;
    });

    // The transport process must be running before the link is started at the end, since
    // initTestCase waits for the link's connected signal.
    m_transport = std::make_unique<DaemonProcess>(m_inst, QStringLiteral("nirta-transportd"));
    QVERIFY(m_transport->start());

    CGod *god = CGod::instance();
    god->writeDefaultSecrecyLevels();
    // Four levels are required because the tests use level 0 and level 1 trees and the journals
    // are opened with these names.
    QCOMPARE(god->secrecyLevelNames().size(), 4);
    QVERIFY(god->directWrite()); // root writes every level
    CAbonentsModel *book = god->abonentsModel();
    // The own abonent plus three direct-connection abonents; the hyphenated and the spaced
    // spellings let tests check matching by name key, where a key such as "пункт1" stands for
    // Пункт-1.
    book->setOwnAbonentName(QStringLiteral("Центр"));
    for (const char *name : {"Пункт-1", "Пункт-2", "Пункт 3"})
        QVERIFY(book->addAbonent(QString::fromUtf8(name), DirectConnection, QString(), {}, QStringLiteral("IP")).isValid());
    // The group is added first and then renamed through setData; the 2 returned by
    // addAbonentsToGroup means both members were added.
    const QModelIndex group = book->addGroup();
    QVERIFY(book->setData(group, QStringLiteral("Север")));
    QCOMPARE(book->addAbonentsToGroup(group, {QStringLiteral("Пункт-1"), QStringLiteral("Пункт-2")}), 2);

    // The journals need the level names before they are opened; queryRows later reads their SQLite
    // files directly.
    CJournalsManager::instance()->setSecrecyNames(god->secrecyLevelNames());
    QVERIFY(CJournalsManager::instance()->open());
    // The spy exists before start, so a connection made at once is not missed; the wait allows ten
    // seconds.
    QSignalSpy connected(god->transportIpc(), &CTransportIpc::connected);
    god->transportIpc()->start();
    QVERIFY(connected.wait(10000));
}

void TestNewMessageDialog::cleanupTestCase()
{
    // Guarded so a run where CGod was never created still cleans up; the link is stopped before
    // the singleton is deleted.
    if (CGod::exists()) {
        CGod::instance()->transportIpc()->stop();
        CGod::deleteInstance();
    }
    CJournalsManager::deleteInstance();
    // The transport process is terminated last, after the link to it is gone.
    if (m_transport)
        m_transport->terminate();
}

void TestNewMessageDialog::init()
{
    // Boxes recorded by one test must not count in the next, and an answer left queued would
    // otherwise be given to an unrelated box in a later test.
    m_boxes.clear();
    m_answers.clear();
    // The application-closing flag is put back to false whatever an earlier test left.
    Global::setApplicationClosing(false);
}

std::unique_ptr<CNewMessageDialog> TestNewMessageDialog::newDialog()
{
    // The point given is where the dialog is placed; with saved positions off it is centred on
    // such a point, as startSettingsAndGeometry checks.
    auto dialog = std::make_unique<CNewMessageDialog>(CGod::instance()->windowContext(), QPoint(500, 400));
    dialog->show();
    return dialog;
}

QString TestNewMessageDialog::file(const QString &name, const QByteArray &content) const
{
    // For example "report.txt" becomes <temporary dir>/files/report.txt.
    const QString path = QDir(m_tmp.path()).absoluteFilePath(QStringLiteral("files/") + name);
    writeFile(path, content);
    return path;
}

bool TestNewMessageDialog::clickAndSettle(CNewMessageDialog *dialog, const char *button)
{
    // The count is taken before the click so that only a box raised by this click counts as
    // settling.
    const int boxes = m_boxes.size();
    QTest::mouseClick(child<QPushButton>(dialog, button), Qt::LeftButton);
    // Settled means copying has stopped and either the dialog hid itself, after sending or saving,
    // or a new box appeared, after a refusal or a failure; the result is false if neither happens
    // within 30 seconds.
    return DaemonProcess::waitFor([&] { return !dialog->isCopying() && (!dialog->isVisible() || m_boxes.size() > boxes); },
                                  30000);
}

bool TestNewMessageDialog::activate(QWidget *dialog)
{
    // Showing and activating puts the dialog in the state of the operator's focused window, which
    // the keyboard and Tab-order tests rely on; the result tells whether the window became active.
    dialog->show();
    QApplication::setActiveWindow(dialog);
    dialog->activateWindow();
    return QTest::qWaitForWindowActive(dialog);
}

QStringList TestNewMessageDialog::queryRows(int level, const QString &sql, const QString &value)
{
    QStringList rows;
    {
        // A separate named connection "check", opened on the journal file of the given level.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
        db.setDatabaseName(Global::journalsFile(level));
        // A failure comes back as one marker row, so a comparison fails showing the reason instead
        // of an empty list.
        if (!db.open())
            return {QStringLiteral("<cannot open>")};
        QSqlQuery q(db);
        if (!q.prepare(sql))
            return {QStringLiteral("<bad query>")};
        // The single value binds the single "?" in the query.
        q.addBindValue(value);
        q.exec();
        while (q.next()) {
            QStringList fields;
            // Fields are turned into strings and joined by '|', e.g. a row of receiver, key,
            // title, sender, status, 2 and 2 becomes "Пункт-1|пункт1|...|2|2".
            for (int i = 0; i < q.record().count(); ++i)
                fields << q.value(i).toString();
            rows << fields.join(QLatin1Char('|'));
        }
    }
    // Removed only after the inner scope has destroyed the database and query objects, since Qt
    // warns when a connection still in use is removed.
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
    return rows;
}

void TestNewMessageDialog::sendThroughTheDialog()
{
    auto dialog = newDialog();
    QList<QDir> outputs;
    // Each emitted output directory is collected; exactly one is expected after the send.
    connect(dialog.get(), &CNewMessageDialog::newOutput, this, [&](const QDir &dir) { outputs << dir; });

    // "пункт 1" is Пункт-1 by its key: the message carries the book's spelling.
    typeText(child<QLineEdit>(dialog.get(), "leReceivers"), QStringLiteral("Пункт-2; пункт 1"));
    typeText(child<QLineEdit>(dialog.get(), "leTitle"), QStringLiteral("Донесение №5"));
    typeText(child<QPlainTextEdit>(dialog.get(), "teText"), QStringLiteral("Строка первая\nСтрока вторая"));
    // Priority starts at the normal entry; one Down selects the next, which the loaded message
    // holds as CMessage::High.
    auto *priority = child<QComboBox>(dialog.get(), "cbxPriority");
    QCOMPARE(priority->currentText(), QStringLiteral("Нормальный"));
    QTest::keyClick(priority, Qt::Key_Down);
    // Enabled because root may write every level; index 0 is preselected and one Down picks level
    // 1, which becomes both the message's secrecy level and the journal level checked below.
    auto *secrecy = child<QComboBox>(dialog.get(), "cbxSecrecy");
    QVERIFY(secrecy->isEnabled());
    QCOMPARE(secrecy->currentIndex(), 0);
    QTest::keyClick(secrecy, Qt::Key_Down);
    const QDateTime deadline(QDate(2031, 5, 17), QTime(14, 30));
    // Checking the group switches the deadline on; the date set after it must come back unchanged
    // from the loaded message.
    child<QGroupBox>(dialog.get(), "gbxDeadline")->setChecked(true);
    child<QDateTimeEdit>(dialog.get(), "dteDeadline")->setDateTime(deadline);
    // Both contents are kept so that what restored gives back from the output tree can be compared
    // with them.
    const QByteArray report = text(200000, 21);
    const QByteArray picture = noise(100000, 22);
    dialog->setAttaches({QFileInfo(file(QStringLiteral("report.txt"), report)),
                         QFileInfo(file(QStringLiteral("picture.bin"), picture))});
    // Only file names are listed, each followed by "; ", the last one included.
    QCOMPARE(child<QLineEdit>(dialog.get(), "leAttaches")->text(), QStringLiteral("report.txt; picture.bin; "));
    QVERIFY(dialog->isModified());

    // Sending with nothing missing raises no box; the dialog hides itself with the Accepted
    // result.
    QVERIFY(clickAndSettle(dialog.get(), "pbnSend"));
    QCOMPARE(m_boxes, QStringList());
    QVERIFY(!dialog->isVisible());
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    QCOMPARE(outputs.size(), 1);
    const QDir dir = outputs.first();
    // The message directory lies directly in the level-1 output tree: its parent equals
    // CMessageDirsModel::dir(Output, 1).
    QCOMPARE(QFileInfo(dir.absolutePath()).absolutePath(), CMessageDirsModel::dir(Output, 1).absolutePath());
    // The directory name is exactly eight digits.
    QVERIFY(QRegularExpression(QStringLiteral("^\\d{8}$")).match(dir.dirName()).hasMatch());
    QCOMPARE(subdirs(CMessageDirsModel::dir(Draft, 1)), QStringList()); // the temporary directory moved

    CNirtaMessage m;
    // load returns an empty string on success, so comparing with QString() both loads and shows
    // the error text when loading fails.
    QCOMPARE(m.load(dir), QString());
    QCOMPARE(m.messageType, 1);
    QCOMPARE(m.title, QStringLiteral("Донесение №5"));
    QCOMPARE(m.text, QStringLiteral("Строка первая\nСтрока вторая"));
    QCOMPARE(m.priority, int(CMessage::High));
    QCOMPARE(m.secrecyLevel, 1);
    QCOMPARE(m.deadline, deadline);
    // The sender is the own abonent, with the lower-case key "центр".
    QCOMPARE(m.sender, MessageAbonent(QStringLiteral("Центр"), QStringLiteral("центр")));
    // Receivers come in the book's spelling and in the order Пункт-1, Пункт-2, not in the typed
    // order.
    QCOMPARE(m.receivers, (QList<MessageAbonent>{MessageAbonent(QStringLiteral("Пункт-1")), MessageAbonent(QStringLiteral("Пункт-2"))}));
    QCOMPARE(m.attaches.size(), 2);
    QCOMPARE(m.attaches.at(0).fileName, QStringLiteral("report.txt"));
    // Each attachment carries the MD5 of its content; restored gets the stored path, that sum and
    // the scratch directory, and must give back exactly the bytes written.
    QCOMPARE(m.attaches.at(0).md5, md5(report));
    QCOMPARE(restored(m.attaches.at(0).storedPath(dir), m.attaches.at(0).md5, m_tmp.path()), report);
    QCOMPARE(m.attaches.at(1).fileName, QStringLiteral("picture.bin"));
    QCOMPARE(restored(m.attaches.at(1).storedPath(dir), m.attaches.at(1).md5, m_tmp.path()), picture);
    // One stored file per attachment and no backup entry in the output directory.
    QCOMPARE(QDir(dir.absoluteFilePath(QStringLiteral("files"))).entryList(QDir::Files).size(), 2);
    QVERIFY(!QFileInfo::exists(dir.absoluteFilePath(QStringLiteral("backup"))));

    // The transmit info belongs to the same message id: not paused, no date set, not yet
    // transmitted, and one entry per receiver keyed without hyphen or space.
    CTransmitInfo info;
    QCOMPARE(info.load(dir), QString());
    QCOMPARE(info.messageId, m.id);
    QVERIFY(!info.paused);
    QVERIFY(info.dateTime.isNull());
    QCOMPARE(info.entries.size(), 2);
    QCOMPARE(info.entries.at(0).nameKey, QStringLiteral("пункт1"));
    QCOMPARE(info.entries.at(1).nameKey, QStringLiteral("пункт2"));
    QVERIFY(!info.transmitted);

    // The histories created for the two receiver keys must match the message; the helper returns
    // an empty string when they do.
    QCOMPARE(createdHistoriesMismatch(dir, m, {QStringLiteral("пункт1"), QStringLiteral("пункт2")}), QString());

    // The outgoing rows in the message's level, the operator's action in the user's level.
    QCOMPARE(queryRows(1,
                       QStringLiteral("SELECT receiver, receiverFiltered, title, sender, statusesLast, attachesCount, "
                                      "priority FROM outputMessages WHERE messageId = ? ORDER BY receiver"),
                       m.id),
             (QStringList{QStringLiteral("Пункт-1|пункт1|Донесение №5|Центр|Создано|2|2"),
                          QStringLiteral("Пункт-2|пункт2|Донесение №5|Центр|Создано|2|2")}));
    // The pattern "%<id>%" finds the action row whose details mention the message id; its second
    // field must read 1.
    QCOMPARE(queryRows(0, QStringLiteral("SELECT action, typeDetails FROM userActions WHERE details LIKE ?"),
                       QStringLiteral("%") + m.id + QStringLiteral("%")),
             QStringList{QStringLiteral("Создано исходящее сообщение|1")});

    // The transport logs the output directory it was told of; finding that line within ten seconds
    // shows the message reached it.
    QVERIFY(m_transport->waitForLog(
        QStringLiteral("Получено новое исходящее сообщение '%1'").arg(dir.absolutePath()), 10000));
    // The receivers just sent are remembered under lastReceiversKey in the book's spelling;
    // receiversLineEdit offers such a list again from its context menu.
    QCOMPARE(Global::uiSettings().value(CReceiversLineEdit::lastReceiversKey()).toStringList(),
             (QStringList{QStringLiteral("Пункт-1"), QStringLiteral("Пункт-2")}));
}

void TestNewMessageDialog::refusalsLeaveTheDialogUnchanged_data()
{
    // Each row gives the typed receivers, whether a secrecy level stays chosen, and the boxes
    // expected, in order.
    QTest::addColumn<QString>("receivers");
    QTest::addColumn<bool>("secrecy");
    QTest::addColumn<QStringList>("boxes");
    // Both faults together give one box with both lines joined by a line feed, not two boxes.
    QTest::newRow("no receivers, no secrecy: one box")
        << "" << false << QStringList{QStringLiteral("Внимание: Список получателей пуст\nВыберите уровень секретности")};
    QTest::newRow("no receivers") << "" << true << QStringList{QStringLiteral("Внимание: Список получателей пуст")};
    // Separators and punctuation alone make no receiver, so the list counts as empty.
    QTest::newRow("a receiver of no name") << " ;; !!; " << true
                                           << QStringList{QStringLiteral("Внимание: Список получателей пуст")};
    QTest::newRow("no secrecy") << "Пункт-1" << false
                                << QStringList{QStringLiteral("Внимание: Выберите уровень секретности")};
    // Receivers and secrecy are present but the title is empty: the queued No answers the
    // empty-title question and the send stops.
    QTest::newRow("empty title, No")
        << "Пункт-1" << true
        << QStringList{QStringLiteral("Запрос подтверждения: Отправить сообщение с пустым заголовком?")};
}

void TestNewMessageDialog::refusalsLeaveTheDialogUnchanged()
{
    QFETCH(QString, receivers);
    QFETCH(bool, secrecy);
    QFETCH(QStringList, boxes);
    // Both level-0 trees are listed first, so a leftover output or temporary directory would show
    // as a difference afterwards.
    const QStringList outputBefore = subdirs(CMessageDirsModel::dir(Output, 0));
    const QStringList draftsBefore = subdirs(CMessageDirsModel::dir(Draft, 0));
    auto dialog = newDialog();
    int signals_ = 0;
    connect(dialog.get(), &CNewMessageDialog::newOutput, this, [&] { ++signals_; });
    auto *le = child<QLineEdit>(dialog.get(), "leReceivers");
    typeText(le, receivers);
    auto *text = child<QPlainTextEdit>(dialog.get(), "teText");
    typeText(text, QStringLiteral("Текст"));
    if (!secrecy)
        child<QComboBox>(dialog.get(), "cbxSecrecy")->setCurrentIndex(-1);
    const QString receiversText = le->text();
    // Used only by the empty-title row; in the other rows no question comes and init discards the
    // unused answer.
    m_answers << QMessageBox::No;

    // A plain click is enough here: the test reads the boxes straight afterwards, since refusals
    // come before any copying.
    QTest::mouseClick(child<QPushButton>(dialog.get(), "pbnSend"), Qt::LeftButton);
    QCOMPARE(m_boxes, boxes);
    QVERIFY(dialog->isVisible());
    // No message directory was prepared for a refused send.
    QVERIFY(dialog->messageDirPath().isEmpty());
    QCOMPARE(signals_, 0);
    QCOMPARE(subdirs(CMessageDirsModel::dir(Output, 0)), outputBefore);
    QCOMPARE(subdirs(CMessageDirsModel::dir(Draft, 0)), draftsBefore);
    QCOMPARE(text->toPlainText(), QStringLiteral("Текст"));
    // The field may be left as typed or rewritten as parsed and rejoined by itemsText, e.g. " ;;
    // !!; " in its normalised form.
    QVERIFY(le->text() == receiversText || le->text() == CReceiversLineEdit::itemsText(CReceiversLineEdit::parse(receiversText)));
    // The send button is usable again, so the operator can correct the form and retry.
    QVERIFY(child<QPushButton>(dialog.get(), "pbnSend")->isEnabled());
}

void TestNewMessageDialog::receiversOutsideTheBook_data()
{
    // Book: abonents Пункт-1, Пункт-2, Пункт 3, the group Север, the own abonent Центр.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("secrecy");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QStringList>("sentKeys");
    // An unknown name is refused and quoted as typed.
    QTest::newRow("made-up name") << "Пост-9" << true << "Нет в списке абонентов: Пост-9" << QStringList();
    // A prefix of known names counts as unknown; no completion is applied on sending.
    QTest::newRow("unfinished name") << "Пункт" << true << "Нет в списке абонентов: Пункт" << QStringList();
    // The own abonent is refused with its own message, named as typed in lower case.
    QTest::newRow("own station") << "центр" << true << "Нельзя отправить сообщение своему абоненту: центр"
                                 << QStringList();
    // Only the unknown names are listed, comma-separated in typed order; "пункт 2" matches Пункт-2
    // by key and is not listed.
    QTest::newRow("known and unknown mixed, named as typed")
        << "Пункт-1; Узел; пункт 2; Пост-9" << true << "Нет в списке абонентов: Узел, Пост-9" << QStringList();
    // With secrecy also missing, the three refusals share one box, a line each: unknown names, own
    // abonent, then secrecy.
    QTest::newRow("every kind of refusal in one box")
        << "Пост-9; Центр; Пункт-1" << false
        << "Нет в списке абонентов: Пост-9\nНельзя отправить сообщение своему абоненту: Центр\n"
           "Выберите уровень секретности"
        << QStringList();
    // A group is sent as one receiver with the group's key, not expanded into its members.
    QTest::newRow("group goes as itself") << "Север" << true << "" << QStringList{QStringLiteral("север")};
    // Other spellings match by key: "ПУНКТ 3" gives пункт3 and "север" the group key север, in
    // typed order.
    QTest::newRow("abonent and group, spelled otherwise")
        << "ПУНКТ 3; север" << true << "" << QStringList{QStringLiteral("пункт3"), QStringLiteral("север")};
}

void TestNewMessageDialog::receiversOutsideTheBook()
{
    QFETCH(QString, typed);
    QFETCH(bool, secrecy);
    QFETCH(QString, refusal);
    QFETCH(QStringList, sentKeys);
    const QStringList outputBefore = subdirs(CMessageDirsModel::dir(Output, 0));
    auto dialog = newDialog();
    QList<QDir> outputs, drafts;
    connect(dialog.get(), &CNewMessageDialog::newOutput, this, [&](const QDir &dir) { outputs << dir; });
    connect(dialog.get(), &CNewMessageDialog::newDraft, this, [&](const QDir &dir) { drafts << dir; });
    auto *le = child<QLineEdit>(dialog.get(), "leReceivers");
    typeText(le, typed);
    typeText(child<QLineEdit>(dialog.get(), "leTitle"), QStringLiteral("Кому положено"));
    if (!secrecy)
        child<QComboBox>(dialog.get(), "cbxSecrecy")->setCurrentIndex(-1);

    // Returns once the refusal box appears or once the dialog hides after sending.
    QVERIFY(clickAndSettle(dialog.get(), "pbnSend"));
    if (!refusal.isEmpty()) {
        QCOMPARE(m_boxes, QStringList{QStringLiteral("Внимание: ") + refusal});
        QVERIFY(dialog->isVisible());
        QVERIFY(dialog->isModified());
        // After a refusal the field shows the typed items parsed and rejoined by itemsText.
        QCOMPARE(le->text(), CReceiversLineEdit::itemsText(CReceiversLineEdit::parse(typed)));
        QVERIFY(dialog->messageDirPath().isEmpty());
        QCOMPARE(outputs.size(), 0);
        QCOMPARE(subdirs(CMessageDirsModel::dir(Output, 0)), outputBefore);
        // Saving as a draft is tried only in rows where a secrecy level is still chosen.
        if (!secrecy)
            return;
        // A draft may go to anyone: it is checked when it is sent.
        m_boxes.clear();
        QVERIFY(clickAndSettle(dialog.get(), "pbnSave"));
        QCOMPARE(m_boxes, QStringList());
        QCOMPARE(drafts.size(), 1);
        CNirtaMessage draft;
        QCOMPARE(draft.load(drafts.first()), QString());
        // The draft keeps every parsed receiver, unknown and own ones included.
        QCOMPARE(draft.receivers.size(), CReceiversLineEdit::parse(typed).size());
        // The draft directory is removed so later tests do not count it in the level-0 draft tree.
        QVERIFY(QDir(drafts.first()).removeRecursively());
        return;
    }
    QCOMPARE(m_boxes, QStringList());
    QCOMPARE(outputs.size(), 1);
    CNirtaMessage sent;
    QCOMPARE(sent.load(outputs.first()), QString());
    QStringList keys;
    // Keys are collected in the message's receiver order to compare with sentKeys.
    for (const MessageAbonent &receiver : qAsConst(sent.receivers))
        keys << receiver.nameKey;
    QCOMPARE(keys, sentKeys);
}

void TestNewMessageDialog::keyboardSends_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("receivers");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("Ctrl+Return") << int(Qt::Key_Return) << int(Qt::ControlModifier) << "Пункт-1" << "";
    // The keypad Enter comes with KeypadModifier besides Control and sends too.
    QTest::newRow("Ctrl+Enter of the keypad")
        << int(Qt::Key_Enter) << int(Qt::ControlModifier | Qt::KeypadModifier) << "Пункт-2" << "";
    // A receiver outside the book is refused from the keyboard with the same box as from the
    // button.
    QTest::newRow("checked like the button") << int(Qt::Key_Return) << int(Qt::ControlModifier) << "Пост-9"
                                             << "Внимание: Нет в списке абонентов: Пост-9";
}

void TestNewMessageDialog::keyboardSends()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, receivers);
    QFETCH(QString, refusal);
    auto dialog = newDialog();
    // Activated so the key combination is handled as in the operator's focused window.
    QVERIFY(activate(dialog.get()));
    QCOMPARE(child<QPushButton>(dialog.get(), "pbnSend")->toolTip(), QStringLiteral("Отправить (Ctrl+Enter)"));
    int sent = 0;
    connect(dialog.get(), &CNewMessageDialog::newOutput, this, [&] { ++sent; });
    typeText(child<QLineEdit>(dialog.get(), "leReceivers"), receivers);
    typeText(child<QLineEdit>(dialog.get(), "leTitle"), QStringLiteral("С клавиатуры"));
    auto *text = child<QPlainTextEdit>(dialog.get(), "teText");
    typeText(text, QStringLiteral("Первая строка\nвторая"));
    // The focus is in the text, where a Return could otherwise break the line; the check below
    // shows it did not.
    QCOMPARE(QApplication::focusWidget(), text);

    QTest::keyClick(text, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    // Only copying is awaited, so the refused row, where the dialog stays open, also passes this
    // wait.
    QVERIFY(DaemonProcess::waitFor([&] { return !dialog->isCopying(); }, 30000));
    // The key sends; it does not break the line.
    QCOMPARE(text->toPlainText(), QStringLiteral("Первая строка\nвторая"));
    QCOMPARE(m_boxes, refusal.isEmpty() ? QStringList() : QStringList{refusal});
    QCOMPARE(sent, refusal.isEmpty() ? 1 : 0);
    // The dialog is still visible exactly when the send was refused.
    QCOMPARE(dialog->isVisible(), !refusal.isEmpty());
}

void TestNewMessageDialog::tabOrderAndHelp()
{
    auto dialog = newDialog();
    // Checked so that the date edit inside the group is enabled and can take focus during the Tab
    // tests.
    child<QGroupBox>(dialog.get(), "gbxDeadline")->setChecked(true);
    QVERIFY(activate(dialog.get()));
    auto *text = child<QPlainTextEdit>(dialog.get(), "teText");
    typeText(text, QStringLiteral("Текст"));
    // Tab in the text moves the focus to the send button instead of inserting a tab character, so
    // the text is unchanged.
    QTest::keyClick(text, Qt::Key_Tab);
    QCOMPARE(text->toPlainText(), QStringLiteral("Текст"));
    QCOMPARE(QApplication::focusWidget(), child<QPushButton>(dialog.get(), "pbnSend"));

    // Tab leaves the deadline at once, whatever part of the date the cursor is in, and what is
    // typed next goes where the focus went.
    auto *deadline = child<QDateTimeEdit>(dialog.get(), "dteDeadline");
    const QDateTime set = deadline->dateTime();
    deadline->setFocus();
    // With the month section selected a date edit can move between its sections on Tab; here Tab
    // must leave the field instead.
    deadline->setSelectedSection(QDateTimeEdit::MonthSection);
    QTest::keyClick(deadline, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), text);
    typeText(text, QStringLiteral("!"));
    QCOMPARE(text->toPlainText(), QStringLiteral("Текст!"));
    // The Tab changed nothing in the date.
    QCOMPARE(deadline->dateTime(), set);
    deadline->setFocus();
    // Shift+Tab from the date goes back to the checkable group box.
    QTest::keyClick(deadline, Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), child<QGroupBox>(dialog.get(), "gbxDeadline"));

    // Round the form once.
    child<QLineEdit>(dialog.get(), "leReceivers")->setFocus();
    // Tab is pressed from the receivers field until the focus returns there, at most 40 presses;
    // consecutive repeats are not added, so a press that leaves the focus in place does not list a
    // widget twice.
    QStringList order{QApplication::focusWidget()->objectName()};
    for (int i = 0; i < 40 && (order.size() == 1 || order.last() != order.first()); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        if (QApplication::focusWidget()->objectName() != order.last())
            order << QApplication::focusWidget()->objectName();
    }
    // Thirteen widgets in form order, then back to the receivers field, closing the round.
    QCOMPARE(order, (QStringList{QStringLiteral("leReceivers"), QStringLiteral("tbnEditReceivers"),
                                 QStringLiteral("leAttaches"), QStringLiteral("tbnEditAttaches"),
                                 QStringLiteral("leTitle"), QStringLiteral("cbxSecrecy"), QStringLiteral("cbxPriority"),
                                 QStringLiteral("gbxDeadline"), QStringLiteral("dteDeadline"), QStringLiteral("teText"),
                                 QStringLiteral("pbnSend"), QStringLiteral("pbnSave"), QStringLiteral("pbnCancel"),
                                 QStringLiteral("leReceivers")}));

    // F1 still asks for the dialog's help page, from the text too.
    QFile log(Global::logFilePath());
    // Counts how often the help page name appears in the whole log; -1 when the log cannot be
    // opened. The file is closed after each read so the next call reads from the start again.
    const auto helpRequests = [&log] {
        if (!log.open(QIODevice::ReadOnly))
            return -1;
        const int count = QString::fromUtf8(log.readAll()).count(CNewMessageDialog::helpPage());
        log.close();
        return count;
    };
    const int before = helpRequests();
    text->setFocus();
    QTest::keyClick(text, Qt::Key_F1);
    // F1 in the text field adds exactly one help request to the log.
    QCOMPARE(helpRequests(), before + 1);
}

void TestNewMessageDialog::titleField_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    // The semicolon is dropped and the rest kept, e.g. "Сводка;1" shows as "Сводка1".
    QTest::newRow("semicolon refused") << "Сводка;1" << "Сводка1";
    // A tab character is dropped the same way.
    QTest::newRow("tab refused") << "a\tb" << "ab";
    QTest::newRow("plain") << "Сводка за день" << "Сводка за день";
}

void TestNewMessageDialog::titleField()
{
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    auto dialog = newDialog();
    auto *title = child<QLineEdit>(dialog.get(), "leTitle");
    typeText(title, typed);
    QCOMPARE(title->text(), shown);
    // Inserted text as from the clipboard goes through the same check.
    title->clear();
    title->insert(typed);
    // Inserted text is taken whole or not at all: text with a refused character leaves the field
    // empty, whereas typing drops only that character.
    QCOMPARE(title->text(), typed == shown ? shown : QString());
}

void TestNewMessageDialog::replyQuotesTheSource_data()
{
    QTest::addColumn<QString>("sourceText");
    QTest::addColumn<QString>("quoted");
    // The quote starts with an empty line, then the creation time to the minute (10:15 from
    // 10:15:42), the title and each source line, every line after the first prefixed with "|   ";
    // an empty source line becomes "|   " alone.
    QTest::newRow("lines, an empty one kept") << "Первая\n\nТретья"
                                              << "\n|   Создано: 03.02.2024 10:15\n|   Заголовок: Запрос\n|   Первая\n|   \n|   Третья";
    // Empty source text still gives one prefixed empty line after the title.
    QTest::newRow("empty text") << "" << "\n|   Создано: 03.02.2024 10:15\n|   Заголовок: Запрос\n|   ";
}

void TestNewMessageDialog::replyQuotesTheSource()
{
    QFETCH(QString, sourceText);
    QFETCH(QString, quoted);
    CNirtaMessage source;
    source.created = QDateTime(QDate(2024, 2, 3), QTime(10, 15, 42));
    source.title = QStringLiteral("Запрос");
    source.text = sourceText;
    // The sender's spelling differs; the key finds the book's abonent.
    source.sender = MessageAbonent(QStringLiteral("ПУНКТ 2"));
    auto dialog = newDialog();
    // Reply data is set after creation, with its own placement point.
    dialog->setReplyData(QPoint(300, 300), &source);
    // The receiver is the book's Пункт-2, followed by the field's trailing "; ".
    QCOMPARE(child<QLineEdit>(dialog.get(), "leReceivers")->text(), QStringLiteral("Пункт-2; "));
    QCOMPARE(child<QLineEdit>(dialog.get(), "leTitle")->text(), QStringLiteral("Ответ на: \"Запрос\""));
    QCOMPARE(child<QPlainTextEdit>(dialog.get(), "teText")->toPlainText(), quoted);
    // receivers() returns the book spelling too, not the sender's "ПУНКТ 2".
    QCOMPARE(dialog->receivers(), QList<MessageAbonent>{MessageAbonent(QStringLiteral("Пункт-2"))});
}

void TestNewMessageDialog::resendTakesStoredFilesOverUnchanged()
{
    // An incoming message with two stored attachments.
    CNirtaMessage source;
    source.title = QStringLiteral("Пересылаемое");
    source.text = QStringLiteral("Текст\nисходного");
    source.priority = CMessage::Low;
    source.deadline = QDateTime(QDate(2030, 1, 2), QTime(3, 4));
    source.sender = MessageAbonent(QStringLiteral("Пункт-1"));
    // The source goes into the level-0 input tree under a fixed directory name; storeMessage fills
    // source.attaches, which the checks below compare against.
    const QDir sourceDir(CMessageDirsModel::dir(Input, 0).absoluteFilePath(QStringLiteral("00000001")));
    QCOMPARE(storeMessage(&source, sourceDir,
                          {{QStringLiteral("plan.txt"), text(150000, 31)}, {QStringLiteral("map.bin"), noise(40000, 32)}},
                          m_tmp.path()),
             QString());

    auto dialog = newDialog();
    QList<QDir> outputs;
    connect(dialog.get(), &CNewMessageDialog::newOutput, this, [&](const QDir &dir) { outputs << dir; });
    // Resending copies title, text, priority and deadline but leaves the receivers empty.
    dialog->setResendData(QPoint(200, 200), &source);
    QCOMPARE(child<QLineEdit>(dialog.get(), "leReceivers")->text(), QString());
    QCOMPARE(child<QLineEdit>(dialog.get(), "leTitle")->text(), source.title);
    QCOMPARE(child<QPlainTextEdit>(dialog.get(), "teText")->toPlainText(), source.text);
    // The priority index equals the enum value, so index CMessage::Low means Low.
    QCOMPARE(child<QComboBox>(dialog.get(), "cbxPriority")->currentIndex(), int(CMessage::Low));
    QVERIFY(child<QGroupBox>(dialog.get(), "gbxDeadline")->isChecked());
    QCOMPARE(child<QDateTimeEdit>(dialog.get(), "dteDeadline")->dateTime(), source.deadline);
    // Every attachment is a ResendFile entry, taken from the source's stored files.
    for (const CAttachesModel::Entry &entry : dialog->attachesModel()->entries())
        QCOMPARE(entry.kind, int(CAttachesModel::ResendFile));

    typeText(child<QLineEdit>(dialog.get(), "leReceivers"), QStringLiteral("Пункт 3"));
    QVERIFY(clickAndSettle(dialog.get(), "pbnSend"));
    QCOMPARE(m_boxes, QStringList());
    QCOMPARE(outputs.size(), 1);
    CNirtaMessage sent;
    QCOMPARE(sent.load(outputs.first()), QString());
    QCOMPARE(sent.attaches, source.attaches); // names, both sums and both sizes
    // Stored files are compared byte for byte, so the stored form is copied as it was, not
    // rebuilt.
    for (const MessageAttach &attach : sent.attaches)
        QCOMPARE(readFile(attach.storedPath(outputs.first())), readFile(attach.storedPath(sourceDir)));
    QCOMPARE(sent.deadline, source.deadline);
    QCOMPARE(sent.priority, int(CMessage::Low));
    // The source is left as it was.
    CNirtaMessage again;
    QCOMPARE(again.load(sourceDir), QString());
    QCOMPARE(again.attaches, source.attaches);
}

void TestNewMessageDialog::vanishedAttachmentLeavesNoMessage()
{
    const QStringList outputBefore = subdirs(CMessageDirsModel::dir(Output, 0));
    auto dialog = newDialog();
    typeText(child<QLineEdit>(dialog.get(), "leReceivers"), QStringLiteral("Пункт-1"));
    typeText(child<QLineEdit>(dialog.get(), "leTitle"), QStringLiteral("С пропажей"));
    // Both files exist when attached; the second is deleted before sending, so the failure comes
    // while copying.
    const QString gone = file(QStringLiteral("gone.txt"), text(30000, 41));
    dialog->setAttaches({QFileInfo(file(QStringLiteral("kept.txt"), text(90000, 40))), QFileInfo(gone)});
    QVERIFY(QFile::remove(gone));

    QVERIFY(clickAndSettle(dialog.get(), "pbnSend"));
    // The box names the full path of the file that could not be read.
    QCOMPARE(m_boxes, QStringList{QStringLiteral("Внимание: Не удалось открыть файл %1 для чтения").arg(gone)});
    QVERIFY(dialog->isVisible());
    QVERIFY(child<QPushButton>(dialog.get(), "pbnSend")->isEnabled());
    // The copying progress group is hidden again after the failure.
    QVERIFY(!child<QGroupBox>(dialog.get(), "gbxCopying")->isVisible());
    QCOMPARE(subdirs(CMessageDirsModel::dir(Output, 0)), outputBefore);
    // The temporary directory stays for another attempt, with nothing of this one in it.
    const QDir temp(dialog->messageDirPath());
    QVERIFY(temp.exists());
    QCOMPARE(QFileInfo(temp.absolutePath()).absolutePath(), CMessageDirsModel::dir(Draft, 0).absolutePath());
    // The temporary directory's name begins with '_' and it lies directly in the level-0 draft
    // tree.
    QVERIFY(temp.dirName().startsWith(QLatin1Char('_')));
    QCOMPARE(temp.entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("files")});
    QCOMPARE(QDir(temp.absoluteFilePath(QStringLiteral("files"))).entryList(QDir::Files), QStringList());
    // All attachments are still NewFile entries, not stored ones.
    for (const CAttachesModel::Entry &entry : dialog->attachesModel()->entries())
        QCOMPARE(entry.kind, int(CAttachesModel::NewFile));

    // Closing without saving takes the temporary directory away.
    m_boxes.clear();
    // No answers the question about saving a draft; close returns true because the dialog closes.
    m_answers << QMessageBox::No;
    QVERIFY(dialog->close());
    QCOMPARE(m_boxes, QStringList{QStringLiteral("Запрос подтверждения: Сохранить сообщение в черновики?")});
    QVERIFY(!temp.exists());
    QVERIFY(!dialog->isVisible());
}

void TestNewMessageDialog::draftSavedReopenedAndSent()
{
    auto dialog = newDialog();
    QList<QDir> drafts;
    connect(dialog.get(), &CNewMessageDialog::newDraft, this, [&](const QDir &dir) { drafts << dir; });
    typeText(child<QLineEdit>(dialog.get(), "leReceivers"), QStringLiteral("Пункт 3; Пункт-1"));
    // A line feed that got in past the field is not part of the title.
    child<QLineEdit>(dialog.get(), "leTitle")->setText(QStringLiteral("Черновик\nвторая\r строка"));
    const QByteArray first = text(50000, 51);
    dialog->setAttaches({QFileInfo(file(QStringLiteral("first.txt"), first))});
    // Saving puts the draft in the level-0 draft tree and emits newDraft once.
    QVERIFY(clickAndSettle(dialog.get(), "pbnSave"));
    QCOMPARE(m_boxes, QStringList());
    QCOMPARE(drafts.size(), 1);
    const QDir draftDir = drafts.first();
    QCOMPARE(QFileInfo(draftDir.absolutePath()).absolutePath(), CMessageDirsModel::dir(Draft, 0).absolutePath());
    CNirtaMessage draft;
    QCOMPARE(draft.load(draftDir), QString());
    // Both '\n' and '\r' are removed, not replaced: "Черновик\nвторая\r строка" becomes
    // "Черновиквторая строка".
    QCOMPARE(draft.title, QStringLiteral("Черновиквторая строка"));
    // A draft has no transmit.info, but it has statuses with one key per receiver.
    QVERIFY(!QFileInfo::exists(draftDir.absoluteFilePath(QStringLiteral("transmit.info"))));
    CMessageStatuses draftStatuses;
    QCOMPARE(draftStatuses.load(draftDir), QString());
    QCOMPARE(draftStatuses.keys().size(), 2);

    // Reopened: edited and saved again in its own directory, under its own id.
    {
        // Constructed with the loaded draft, the dialog edits it: its own window title and save
        // button text, receivers in stored order, the stored attachment as a StoredFile entry, and
        // nothing modified yet.
        CNewMessageDialog edit(CGod::instance()->windowContext(), QPoint(400, 400), &draft);
        edit.show();
        QStringList updates;
        connect(&edit, &CNewMessageDialog::updateDraft, this, [&](const QString &id) { updates << id; });
        QCOMPARE(edit.windowTitle(), QStringLiteral("Редактирование черновика"));
        QCOMPARE(child<QPushButton>(&edit, "pbnSave")->text(), QStringLiteral("Сохранить"));
        QCOMPARE(child<QLineEdit>(&edit, "leReceivers")->text(), QStringLiteral("Пункт 3; Пункт-1; "));
        QCOMPARE(edit.attachesModel()->entries().first().kind, int(CAttachesModel::StoredFile));
        QVERIFY(!edit.isModified());
        // Typed text is appended after the loaded title, as the saved title shows.
        typeText(child<QLineEdit>(&edit, "leTitle"), QStringLiteral(" изменён"));
        // setAttaches adds to the stored attachment here rather than replacing it, giving two.
        edit.setAttaches({QFileInfo(file(QStringLiteral("second.bin"), noise(20000, 52)))});
        QVERIFY(clickAndSettle(&edit, "pbnSave"));
        QCOMPARE(m_boxes, QStringList());
        // updateDraft carries the draft's own id.
        QCOMPARE(updates, QStringList{draft.id});
    }
    CNirtaMessage saved;
    QCOMPARE(saved.load(draftDir), QString());
    QCOMPARE(saved.id, draft.id);
    QCOMPARE(saved.title, QStringLiteral("Черновиквторая строка изменён"));
    QCOMPARE(saved.attaches.size(), 2);
    // The first attachment keeps its stored entry unchanged.
    QCOMPARE(saved.attaches.first(), draft.attaches.first());

    // Reopened once more and sent: the draft moves to the output tree as a new message.
    CNewMessageDialog send(CGod::instance()->windowContext(), QPoint(400, 400), &saved);
    send.show();
    QStringList updates;
    QList<QDir> outputs, fromDraft;
    connect(&send, &CNewMessageDialog::updateDraft, this, [&](const QString &id) { updates << id; });
    connect(&send, &CNewMessageDialog::newOutput, this, [&](const QDir &dir) { outputs << dir; });
    connect(&send, &CNewMessageDialog::newOutputFromDraft, this, [&](const QDir &dir) { fromDraft << dir; });
    // One attachment less: its stored file does not travel along.
    send.attachesModel()->removeEntries({1});
    QVERIFY(clickAndSettle(&send, "pbnSend"));
    QCOMPARE(m_boxes, QStringList());
    // Sending from a draft emits updateDraft with the draft's id, newOutput and newOutputFromDraft
    // once each, and removes the draft directory.
    QCOMPARE(updates, QStringList{draft.id});
    QCOMPARE(outputs.size(), 1);
    QCOMPARE(fromDraft.size(), 1);
    QVERIFY(!draftDir.exists());
    CNirtaMessage sent;
    QCOMPARE(sent.load(outputs.first()), QString());
    // The sent message gets a new id rather than the draft's.
    QVERIFY(sent.id != draft.id);
    QCOMPARE(sent.title, saved.title);
    QCOMPARE(sent.attaches.size(), 1);
    QCOMPARE(restored(sent.attaches.first().storedPath(outputs.first()), sent.attaches.first().md5, m_tmp.path()), first);
    // Only first.txt is stored in the output's files directory.
    QCOMPARE(QDir(outputs.first().absoluteFilePath(QStringLiteral("files"))).entryList(QDir::Files),
             QStringList{QStringLiteral("first.txt")});
    CMessageStatuses statuses;
    QCOMPARE(statuses.load(outputs.first()), QString());
    QCOMPARE(statuses.messageId, sent.id);
    CTransmitInfo info;
    QCOMPARE(info.load(outputs.first()), QString());
    // Two transmit entries, one per receiver of the draft.
    QCOMPARE(info.entries.size(), 2);
}

void TestNewMessageDialog::closeAsks_data()
{
    // What the dialog was given before the operator came to it: a receiver, a reply, a
    // message to resend, or the deadline switched on by the settings.
    QTest::addColumn<QString>("prefilled");
    QTest::addColumn<bool>("modify");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("closed");
    QTest::addColumn<bool>("draft");
    // A fresh dialog closes without a question and saves nothing.
    QTest::newRow("unchanged: no question") << "" << false << int(QMessageBox::Yes) << false << true << false;
    // Cancel keeps the dialog open and creates no draft.
    QTest::newRow("cancel stays") << "" << true << int(QMessageBox::Cancel) << true << false << false;
    QTest::newRow("no closes") << "" << true << int(QMessageBox::No) << true << true << false;
    QTest::newRow("yes saves a draft") << "" << true << int(QMessageBox::Yes) << true << true << true;
    // A receiver given by setReceiverData does not count as a change.
    QTest::newRow("pre-filled receiver only: no question")
        << "receiver" << false << int(QMessageBox::Yes) << false << true << false;
    QTest::newRow("pre-filled receiver, then typed: asked")
        << "receiver" << true << int(QMessageBox::No) << true << true << false;
    QTest::newRow("untouched reply: no question") << "reply" << false << int(QMessageBox::Yes) << false << true << false;
    QTest::newRow("untouched resend: no question") << "resend" << false << int(QMessageBox::Yes) << false << true << false;
    QTest::newRow("deadline on by default: no question")
        << "deadline" << false << int(QMessageBox::Yes) << false << true << false;
    // A deadline switched on after creation counts as the operator's change, unlike one switched
    // on by the settings while the dialog is created.
    QTest::newRow("deadline switched on by the operator: asked")
        << "switch deadline" << false << int(QMessageBox::No) << true << true << false;
}

void TestNewMessageDialog::closeAsks()
{
    QFETCH(QString, prefilled);
    QFETCH(bool, modify);
    QFETCH(int, answer);
    QFETCH(bool, asked);
    QFETCH(bool, closed);
    QFETCH(bool, draft);
    Keys::closeChildWindows.set(true); // Esc closes the dialog when the operator has chosen so
    const QStringList draftsBefore = subdirs(CMessageDirsModel::dir(Draft, 0));
    // The deadline setting is on only for the "deadline" row and only while the dialog is created,
    // then put back so it does not leak into later tests.
    Global::generalSettings().setValue(QStringLiteral("deadline"), prefilled == QLatin1String("deadline"));
    auto dialog = newDialog();
    Global::generalSettings().setValue(QStringLiteral("deadline"), false);
    int newDrafts = 0;
    connect(dialog.get(), &CNewMessageDialog::newDraft, this, [&] { ++newDrafts; });
    CNirtaMessage source;
    source.sender = MessageAbonent(QStringLiteral("Пункт-2"));
    source.title = QStringLiteral("Исходное");
    source.text = QStringLiteral("Текст исходного");
    source.deadline = QDateTime(QDate(2030, 1, 2), QTime(3, 4));
    if (prefilled == QLatin1String("receiver"))
        dialog->setReceiverData(MessageAbonent(QStringLiteral("Пункт-1")));
    else if (prefilled == QLatin1String("reply"))
        dialog->setReplyData(QPoint(300, 300), &source);
    else if (prefilled == QLatin1String("resend"))
        dialog->setResendData(QPoint(300, 300), &source);
    else if (prefilled == QLatin1String("switch deadline"))
        child<QGroupBox>(dialog.get(), "gbxDeadline")->setChecked(true);
    if (prefilled == QLatin1String("deadline"))
        QVERIFY(child<QGroupBox>(dialog.get(), "gbxDeadline")->isChecked());
    // The prefill took effect: a resend fills the title, a receiver or a reply fills the
    // receivers.
    if (!prefilled.isEmpty() && prefilled != QLatin1String("deadline") && prefilled != QLatin1String("switch deadline"))
        QVERIFY(!child<QLineEdit>(dialog.get(), prefilled == QLatin1String("resend") ? "leTitle" : "leReceivers")
                     ->text()
                     .isEmpty());
    if (modify)
        typeText(child<QLineEdit>(dialog.get(), "leTitle"), QStringLiteral("Недописанное"));
    // Used only if a question comes; otherwise init clears it before the next row.
    m_answers << QMessageBox::StandardButton(answer);
    // Escape is sent to the dialog itself, which then either closes, asks, or both.
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    QCOMPARE(m_boxes.size(), asked ? 1 : 0);
    if (asked)
        QCOMPARE(m_boxes.first(), QStringLiteral("Запрос подтверждения: Сохранить сообщение в черновики?"));
    QCOMPARE(!dialog->isVisible(), closed);
    QCOMPARE(newDrafts, draft ? 1 : 0);
    // The level-0 draft tree grows by one directory only when Yes saved a draft.
    QCOMPARE(subdirs(CMessageDirsModel::dir(Draft, 0)).size(), draftsBefore.size() + (draft ? 1 : 0));
}

void TestNewMessageDialog::damagedDraftAttachment_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("openBox");
    QTest::addColumn<QString>("sendBox");
    // Appended bytes no longer match the stored sum: the draft opens with the attachment still
    // listed and the send is refused naming it.
    QTest::newRow("changed: refused at sending")
        << "append" << ""
        << "Внимание: Следующие вложения отсутствуют либо повреждены: a.txt (Файл изменен либо поврежден)\n"
           "Удалите их из списка вложений";
    // A removed file is reported when the draft opens and dropped from the list, so the send goes
    // ahead without it.
    QTest::newRow("gone: told at opening, left out") << "remove" << "Внимание: Вложение a.txt не найдено в списке вложений"
                                                     << "";
}

void TestNewMessageDialog::damagedDraftAttachment()
{
    QFETCH(QString, change);
    QFETCH(QString, openBox);
    QFETCH(QString, sendBox);
    // A draft whose stored attachment is damaged or gone afterwards.
    CNirtaMessage draft;
    draft.receivers << MessageAbonent(QStringLiteral("Пункт-1"));
    draft.title = QStringLiteral("Повреждённый черновик");
    // The fixed directory is cleared first so each data row starts from a freshly stored draft.
    const QDir draftDir(CMessageDirsModel::dir(Draft, 0).absoluteFilePath(QStringLiteral("00000500")));
    QDir(draftDir).removeRecursively();
    QCOMPARE(storeMessage(&draft, draftDir, {{QStringLiteral("a.txt"), text(10000, 61)}}, m_tmp.path()), QString());
    const QString stored = draft.attaches.first().storedPath(draftDir);
    if (change == QLatin1String("append")) {
        QFile f(stored);
        QVERIFY(f.open(QIODevice::Append));
        f.write("tail");
    } else {
        QVERIFY(QFile::remove(stored));
    }
    const QStringList outputBefore = subdirs(CMessageDirsModel::dir(Output, 0));

    CNewMessageDialog dialog(CGod::instance()->windowContext(), QPoint(300, 300), &draft);
    dialog.show();
    QCOMPARE(m_boxes, openBox.isEmpty() ? QStringList() : QStringList{openBox});
    // One entry when the file is only changed, none when it is gone.
    QCOMPARE(dialog.attachesModel()->count(), change == QLatin1String("append") ? 1 : 0);
    m_boxes.clear();
    QVERIFY(clickAndSettle(&dialog, "pbnSend"));
    QCOMPARE(m_boxes, sendBox.isEmpty() ? QStringList() : QStringList{sendBox});
    if (sendBox.isEmpty()) {
        // Without the attachment the message goes, and with no files directory.
        QVERIFY(!draftDir.exists());
        // The new output directory is found by removing the names listed before the send.
        QStringList added = subdirs(CMessageDirsModel::dir(Output, 0));
        for (const QString &name : outputBefore)
            added.removeAll(name);
        QCOMPARE(added.size(), 1);
        CNirtaMessage sent;
        QCOMPARE(sent.load(QDir(CMessageDirsModel::dir(Output, 0).absoluteFilePath(added.first()))), QString());
        QCOMPARE(sent.attaches.size(), 0);
    } else {
        QVERIFY(dialog.isVisible());
        QCOMPARE(subdirs(CMessageDirsModel::dir(Output, 0)), outputBefore);
        // After the refusal the draft still loads, with its own id.
        CNirtaMessage still;
        QCOMPARE(still.load(draftDir), QString());
        QCOMPARE(still.id, draft.id);
    }
}

void TestNewMessageDialog::startSettingsAndGeometry()
{
    CSettingsFile &general = Global::generalSettings();
    // Deadline on by default with a 90-minute offset, saved positions off for the first dialog.
    general.setValue(QStringLiteral("deadline"), true);
    general.setValue(QStringLiteral("deadlineOffset"), 90);
    general.setValue(QStringLiteral("saveChildWindowsPositions"), false);
    {
        CNewMessageDialog dialog(CGod::instance()->windowContext(), QPoint(600, 500));
        QVERIFY(child<QGroupBox>(&dialog, "gbxDeadline")->isChecked());
        const qint64 offset = QDateTime::currentDateTime().secsTo(child<QDateTimeEdit>(&dialog, "dteDeadline")->dateTime());
        // Ahead by more than 80 and at most 90 minutes, i.e. between 4800 and 5400 seconds,
        // leaving room for dropped seconds and for time passed since creation.
        QVERIFY2(offset > 80 * 60 && offset <= 90 * 60, qPrintable(QString::number(offset)));
        // Centred on the point given as far as the screen allows: never partly off it.
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        // The top left lies in the available area, and the right edge stays inside whenever the
        // dialog fits.
        QVERIFY(area.contains(dialog.pos()));
        if (dialog.width() <= area.width())
            QVERIFY(dialog.x() + dialog.width() <= area.right() + 1);
        CNewMessageDialog centred(CGod::instance()->windowContext(), area.center());
        if (centred.width() <= area.width() && centred.height() <= area.height())
            QVERIFY(qAbs(centred.pos().x() + centred.width() / 2 - area.center().x()) <= 1);
        // Closed with saved positions off, the dialog still writes size and position to the ui
        // settings, as read below.
        dialog.resize(700, 520);
        dialog.move(40, 60);
        dialog.show();
        QVERIFY(dialog.close());
    }
    QCOMPARE(Global::uiSettings().value(QStringLiteral("CNewMessageDialog/size")).toSize(), QSize(700, 520));
    QCOMPARE(Global::uiSettings().value(QStringLiteral("CNewMessageDialog/pos")).toPoint(), QPoint(40, 60));
    general.setValue(QStringLiteral("saveChildWindowsPositions"), true);
    {
        // With saved positions on, the stored size and position win over the point given.
        CNewMessageDialog dialog(CGod::instance()->windowContext(), QPoint(600, 500));
        QCOMPARE(dialog.size(), QSize(700, 520));
        QCOMPARE(dialog.pos(), QPoint(40, 60));
    }
    // Both settings are put back so later tests start from the defaults.
    general.setValue(QStringLiteral("deadline"), false);
    general.setValue(QStringLiteral("saveChildWindowsPositions"), false);
}

void TestNewMessageDialog::staysOnScreen_data()
{
    // Saved geometry relative to the available area (offsets from its top left); no saved
    // geometry at all gives the default size, centred on the point given.
    QTest::addColumn<bool>("saved");
    QTest::addColumn<QPoint>("pos");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("sizeKept");
    QTest::newRow("default, centred near a corner") << false << QPoint(5, 5) << QSize() << true;
    // Far beyond the bottom right: moved back inside with its size kept.
    QTest::newRow("saved far off to the bottom right") << true << QPoint(5000, 4000) << QSize(640, 520) << true;
    QTest::newRow("saved off to the top left") << true << QPoint(-3000, -2000) << QSize(640, 520) << true;
    QTest::newRow("saved across the right edge") << true << QPoint(-1, 30) << QSize(640, 520) << true;
    // Larger than the area: the size cannot be kept and is not compared.
    QTest::newRow("saved larger than the screen") << true << QPoint(-200, -100) << QSize(4000, 3000) << false;
}

void TestNewMessageDialog::staysOnScreen()
{
    QFETCH(bool, saved);
    QFETCH(QPoint, pos);
    QFETCH(QSize, size);
    QFETCH(bool, sizeKept);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // -1 stands for "hanging over the right edge by a third".
    if (pos.x() == -1)
        pos.setX(area.width() - size.width() / 3);
    CSettingsFile &ui = Global::uiSettings();
    // Written for every row relative to the area's top left; they matter only while
    // saveChildWindowsPositions is on.
    ui.setValue(QStringLiteral("CNewMessageDialog/pos"), area.topLeft() + pos);
    ui.setValue(QStringLiteral("CNewMessageDialog/size"), size);
    Global::generalSettings().setValue(QStringLiteral("saveChildWindowsPositions"), saved);
    // With saved positions the point given is the area centre, so the result comes from the saved
    // values; without, the row's point is what the default size is centred on.
    CNewMessageDialog dialog(CGod::instance()->windowContext(), saved ? area.center() : area.topLeft() + pos);
    // Turned off again at once, since only construction reads it.
    Global::generalSettings().setValue(QStringLiteral("saveChildWindowsPositions"), false);
    // Describes the dialog's geometry and the area, for failure messages.
    const auto where = [&] {
        return QStringLiteral("%1,%2 %3x%4 on %5x%6")
            .arg(dialog.x()).arg(dialog.y()).arg(dialog.width()).arg(dialog.height())
            .arg(area.width()).arg(area.height());
    };

    if (!saved) {
        // A 1024x600 screen holds it with its frame and a panel.
        QVERIFY2(dialog.width() <= 1000 && dialog.height() <= 560, qPrintable(where()));
        QVERIFY(dialog.minimumSizeHint().width() <= 1000 && dialog.minimumSizeHint().height() <= 560);
    } else if (sizeKept) {
        QCOMPARE(dialog.size(), size);
    }
    // The geometry is inside the area before showing, and the frame geometry after showing.
    QVERIFY2(area.contains(dialog.geometry()), qPrintable(where()));
    // Shown, with its frame, too.
    dialog.show();
    QVERIFY2(area.contains(dialog.frameGeometry()), qPrintable(where()));
    if (saved && sizeKept)
        QCOMPARE(dialog.size(), size);
}

void TestNewMessageDialog::sentDraftAsksNothing()
{
    CNirtaMessage draft;
    draft.receivers << MessageAbonent(QStringLiteral("Пункт-1"));
    draft.title = QStringLiteral("Черновик к отправке");
    // A draft with no attachments under a fixed name, cleared first so reruns start fresh.
    const QDir draftDir(CMessageDirsModel::dir(Draft, 0).absoluteFilePath(QStringLiteral("00000600")));
    QDir(draftDir).removeRecursively();
    QCOMPARE(storeMessage(&draft, draftDir, {}, m_tmp.path()), QString());
    const QStringList draftsBefore = subdirs(CMessageDirsModel::dir(Draft, 0));

    CNewMessageDialog dialog(CGod::instance()->windowContext(), QPoint(300, 300), &draft);
    dialog.show();
    // The main window closes the dialog of a draft that has left the draft tree, while the
    // dialog is still finishing the sending.
    int closes = 0;
    // Closes the dialog from inside updateDraft, while sending is still in progress, and counts
    // how often that happens.
    connect(&dialog, &CNewMessageDialog::updateDraft, this, [&] {
        ++closes;
        dialog.close();
    });
    typeText(child<QPlainTextEdit>(&dialog, "teText"), QStringLiteral("Дописано перед отправкой"));
    QVERIFY(dialog.isModified());
    QVERIFY(clickAndSettle(&dialog, "pbnSend"));
    QCOMPARE(closes, 1);
    QCOMPARE(m_boxes, QStringList());
    QVERIFY(!dialog.isVisible());
    // After sending the dialog is no longer modified, so neither close asks to save.
    QVERIFY(!dialog.isModified());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY(!draftDir.exists());
    QStringList drafts = subdirs(CMessageDirsModel::dir(Draft, 0));
    // One directory fewer in the draft tree: the draft left it.
    QCOMPARE(drafts.size(), draftsBefore.size() - 1);
    // Closed once more (the application closing its dialogs): still nothing to ask.
    QVERIFY(dialog.close());
    QCOMPARE(m_boxes, QStringList());
    QCOMPARE(subdirs(CMessageDirsModel::dir(Draft, 0)), drafts);
}

void TestNewMessageDialog::deadlineDefaultFromSwitchingOn()
{
    CSettingsFile &general = Global::generalSettings();
    general.setValue(QStringLiteral("deadline"), false);
    general.setValue(QStringLiteral("deadlineOffset"), 90);
    auto dialog = newDialog();
    auto *group = child<QGroupBox>(dialog.get(), "gbxDeadline");
    auto *edit = child<QDateTimeEdit>(dialog.get(), "dteDeadline");
    QVERIFY(!group->isChecked());
    // Minutes from now to the deadline shown; the field shows no seconds.
    const auto minutesAhead = [edit] { return qRound(QDateTime::currentDateTime().secsTo(edit->dateTime()) / 60.0); };

    // The offset in force when the deadline is switched on counts, not the one at opening.
    general.setValue(QStringLiteral("deadlineOffset"), 600);
    group->setChecked(true);
    // About 600 minutes ahead, within one minute for rounding.
    QVERIFY2(qAbs(minutesAhead() - 600) <= 1, qPrintable(QString::number(minutesAhead())));
    // Off and on again without a date of the operator's: the default anew.
    group->setChecked(false);
    general.setValue(QStringLiteral("deadlineOffset"), 30);
    group->setChecked(true);
    QVERIFY2(qAbs(minutesAhead() - 30) <= 1, qPrintable(QString::number(minutesAhead())));
    // A date the operator chose stays.
    const QDateTime chosen(QDate(2032, 3, 4), QTime(5, 6));
    edit->setDateTime(chosen);
    group->setChecked(false);
    group->setChecked(true);
    QCOMPARE(edit->dateTime(), chosen);
    // The offset is set to 60 before closing; the queued No answers the question the switched
    // deadline causes on close.
    general.setValue(QStringLiteral("deadlineOffset"), 60);
    m_answers << QMessageBox::No;
    QVERIFY(dialog->close());
}

void TestNewMessageDialog::receiversDialog()
{
    CAbonentsModel *book = CGod::instance()->abonentsModel();
    QStringList applied;
    // Starts with one receiver, which the label counts.
    CReceiversDialog dialog(book, {QStringLiteral("Пункт 3")}, true);
    connect(&dialog, &CReceiversDialog::receiversApplied, this, [&](const QStringList &names) { applied = names; });
    dialog.show();
    auto *label = child<QLabel>(&dialog, "lblReceivers");
    QCOMPARE(label->text(), QStringLiteral("Список получателей - 1 шт."));

    // A group brings its members.
    QTreeView *view = dialog.abonentsView();
    // The group's row in the dialog's filtered view is found from the book index by name key.
    const QModelIndex group = dialog.abonentsFilter()->mapFromSource(book->groupIndex(Global::nameKey(QStringLiteral("Север"))));
    QVERIFY(group.isValid());
    view->selectionModel()->select(group, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QTest::mouseClick(child<QToolButton>(&dialog, "tbnAddReceivers"), Qt::LeftButton);
    // Adding the group puts its members, not the group itself, after the existing receiver.
    QCOMPARE(dialog.receivers(), (QStringList{QStringLiteral("Пункт 3"), QStringLiteral("Пункт-1"), QStringLiteral("Пункт-2")}));
    QCOMPARE(label->text(), QStringLiteral("Список получателей - 3 шт."));
    // receiversApplied fires on each change, without a confirming button.
    QCOMPARE(applied, dialog.receivers()); // applied at once

    // Dragged items: nothing twice; a broken payload adds nothing.
    std::unique_ptr<QMimeData> mime(book->mimeData({book->groupIndex(Global::nameKey(QStringLiteral("Север")))}));
    // The group's payload adds 0 because both members are already listed.
    QCOMPARE(dialog.addMimeData(mime.get()), 0);
    auto *list = child<QListWidget>(&dialog, "lwReceivers");
    list->selectAll();
    QTest::mouseClick(child<QToolButton>(&dialog, "tbnDeleteReceivers"), Qt::LeftButton);
    QCOMPARE(dialog.receivers(), QStringList());
    // After every receiver is deleted, the same payload adds 2.
    QCOMPARE(dialog.addMimeData(mime.get()), 2);
    QMimeData broken;
    broken.setData(CAbonentsModel::mimeType(), QByteArray("\xff\xff", 2));
    // A payload that does not parse gives -1 and leaves the two receivers in place.
    QCOMPARE(dialog.addMimeData(&broken), -1);
    QCOMPARE(dialog.receivers().size(), 2);

    // Favourites go to ui.ini at once.
    view->setCurrentIndex(group);
    // toFavorite acts on the current index; the group becomes a favourite in the filter and in the
    // ui settings at once.
    dialog.toFavorite();
    QVERIFY(dialog.abonentsFilter()->isFavorite(dialog.abonentsFilter()->mapFromSource(book->groupIndex(QStringLiteral("север")))));
    QSet<QString> abonents, groups;
    QVERIFY(CAbonentsFilter::readFavoritesValue(
        Global::uiSettings().value(CAbonentsFilter::favoritesSettingsKey()).toByteArray(), &abonents, &groups));
    QCOMPARE(groups, QSet<QString>{QStringLiteral("север")});
    view->setCurrentIndex(dialog.abonentsFilter()->mapFromSource(book->groupIndex(QStringLiteral("север"))));
    // Taking the group out of favourites empties the stored groups set again.
    dialog.fromFavorite();
    QVERIFY(CAbonentsFilter::readFavoritesValue(
        Global::uiSettings().value(CAbonentsFilter::favoritesSettingsKey()).toByteArray(), &abonents, &groups));
    QCOMPARE(groups, QSet<QString>());
}

void TestNewMessageDialog::receiversLineEdit()
{
    // A previous receivers list as a completed send stores it.
    Global::uiSettings().setValue(CReceiversLineEdit::lastReceiversKey(),
                                  QStringList{QStringLiteral("Пункт-2"), QStringLiteral("Пункт 3")});
    CReceiversLineEdit edit;
    edit.setAbonentsModel(CGod::instance()->abonentsModel());
    // Duplicates by key and empty names are dropped: "пункт 3" and "Пункт 3" share a key, so only
    // the first spelling, as given, remains.
    edit.setReceivers({QStringLiteral("пункт 3"), QStringLiteral("Пункт 3"), QString()});
    QCOMPARE(edit.text(), QStringLiteral("пункт 3; "));
    QSignalSpy changed(&edit, &CReceiversLineEdit::receiversChanged);
    edit.show();
    // Sends a context-menu event, finds the visible top-level QMenu and triggers the entry with
    // the given text; the entry must exist and be enabled.
    const auto triggerMenuEntry = [&](const QString &text) {
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), edit.mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(&edit, &event);
        QMenu *menu = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto *m = qobject_cast<QMenu *>(w); m && m->isVisible())
                menu = m;
        }
        QVERIFY(menu);
        QAction *found = nullptr;
        for (QAction *action : menu->actions()) {
            if (action->text() == text)
                found = action;
        }
        QVERIFY(found);
        QVERIFY(found->isEnabled());
        found->trigger();
        menu->close();
    };
    triggerMenuEntry(QStringLiteral("Добавить из предыдущего отправленного сообщения"));
    // Only Пункт-2 is added from the previous list, since Пункт 3 is already present by key;
    // receiversChanged fires once.
    QCOMPARE(edit.text(), QStringLiteral("пункт 3; Пункт-2; "));
    QCOMPARE(changed.count(), 1);
    triggerMenuEntry(QStringLiteral("Добавить всех получателей"));
    // The remaining abonent Пункт-1 is added; the group is not among them.
    QCOMPARE(edit.receivers(), (QStringList{QStringLiteral("пункт 3"), QStringLiteral("Пункт-2"), QStringLiteral("Пункт-1")}));

    // A completion replaces only the item being typed.
    edit.setReceivers({QStringLiteral("Пункт 3")});
    typeText(&edit, QStringLiteral("се"));
    auto *completer = edit.findChild<QCompleter *>();
    QVERIFY(completer);
    QCOMPARE(completer->completionPrefix(), QStringLiteral("се"));
    // "се" matches the group Север by its beginning, case ignored.
    QCOMPARE(completer->currentCompletion(), QStringLiteral("Север"));
    // Emitting activated acts as the user picking the completion.
    emit completer->activated(completer->currentCompletion());
    // The fragment "се" is replaced by Север; the earlier item stays.
    QCOMPARE(edit.text(), QStringLiteral("Пункт 3; Север; "));
}

void TestNewMessageDialog::completionChosenWithTheKeyboard_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("after");
    // Each key accepts the highlighted completion; after an existing receiver the new one is
    // appended.
    QTest::newRow("Enter, empty line") << QString() << int(Qt::Key_Return) << QStringLiteral("Север; ");
    QTest::newRow("keypad Enter") << QString() << int(Qt::Key_Enter) << QStringLiteral("Север; ");
    QTest::newRow("Tab") << QString() << int(Qt::Key_Tab) << QStringLiteral("Север; ");
    QTest::newRow("Enter after a receiver") << QStringLiteral("Пункт 3") << int(Qt::Key_Return)
                                            << QStringLiteral("Пункт 3; Север; ");
}

// Typing a fragment, Down and Enter: the fragment becomes the name picked, as with the mouse.
void TestNewMessageDialog::completionChosenWithTheKeyboard()
{
    QFETCH(QString, before);
    QFETCH(int, key);
    QFETCH(QString, after);
    QWidget window;
    auto *edit = new CReceiversLineEdit(&window);
    // A plain second field gives Tab somewhere to go, so Tab is not caught by the window having no
    // other focus target.
    new QLineEdit(&window); // somewhere for Tab to go
    edit->setAbonentsModel(CGod::instance()->abonentsModel());
    if (!before.isEmpty())
        edit->setReceivers({before});
    window.show();
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    edit->setFocus();
    // The cursor goes to the end so the fragment follows any existing receivers.
    edit->setCursorPosition(edit->text().size());
    typeText(edit, QStringLiteral("се"));
    auto *completer = edit->findChild<QCompleter *>();
    // QTRY_VERIFY polls until the completion popup is visible.
    QTRY_VERIFY(completer->popup()->isVisible());
    // Down highlights the first completion before the key accepts it.
    QTest::keyClick(completer->popup(), Qt::Key_Down);
    QTest::keyClick(completer->popup(), Qt::Key(key));
    QCOMPARE(edit->text(), after);
    // Each receiver ends with ';', so the separator count equals the receiver count, e.g. "Пункт
    // 3; Север; " holds 2.
    QCOMPARE(edit->receivers().size(), after.count(QLatin1Char(';')));
}

// QTEST_MAIN creates the QApplication the widgets need and runs every private slot in order.
QTEST_MAIN(TestNewMessageDialog)
#include "tst_newmessagedialog.moc"
