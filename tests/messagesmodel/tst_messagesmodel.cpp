/*
 * Tests the messages model and the objects built around it against message directories written
 * straight to disk: folder counts, statistics, actions, waiting reasons, reminders, control lists
 * and the filter. initTestCase sets up what the whole run shares — saved secrecy names, an address
 * book with the own station and Пост-2, the tasks manager and the journals. init, before each
 * test, clears every level's message and to-transport trees and builds a new dirs model, messages
 * model and actions object wired to those shared pieces. Tests write directories with
 * writeMessage, load the model and wait, act through the model or the actions, then read back the
 * model, the files, the task files and the journal. A QAbstractItemModelTester checks the model
 * throughout each test.
 */
#include "abonents/cabonentsmodel.h"
#include "core/global.h"
#include "core/log.h"
#include "gui/icons.h"
#include "ipc/csecuritydaemonipc.h"
#include "ipc/ctransportipc.h"
#include "journals/cjournalsmanager.h"
#include "messages/cmessagedirreader.h"
#include "messages/cmessagedirsmodel.h"
#include "messages/cmessagesactions.h"
#include "messages/cmessagesfilter.h"
#include "messages/cmessagesmodel.h"
#include "messages/ctask.h"
#include "messages/ctasksmanager.h"
#include "messages/cwaitingreasons.h"
#include "messages/cmessagereminders.h"
#include "messages/ccontrolmodel.h"
#include "core/settingskeys.h"
#include "abonents/cchannelsmodel.h"
#include "settings/cautodeletionmessages.h"
#include "settings/csecrecymodel.h"
#include "tests/support/testinstallation.h"

#include <QAbstractItemModelTester>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

namespace {
// The name initTestCase gives the address book as its own station; messages from it are outgoing.
const QString own = QStringLiteral("Пост-1");
// The one other abonent in the shared book, directly connected and with no channels.
const QString peer = QStringLiteral("Пост-2");

// Writes a message directory as the compose dialog and the transport daemon leave it.
struct MessageSpec
{
    // Positional arguments in the order the brace lists below use: tree, level, directory, id,
    // sender, receivers, transmitted. The defaults give an input message at level 0 in 00000001,
    // from peer to own. deadline and title are set only after construction.
    MessageSpec(MessageDirType t = Input, int l = 0, const QString &d = QStringLiteral("00000001"),
                const QString &i = QString(), const QString &s = peer, const QStringList &r = QStringList{own},
                bool done = false)
        : type(t), level(l), dirName(d), id(i), sender(s), receivers(r), transmitted(done)
    {
    }
    MessageDirType type;
    int level;
    QString dirName;
    // A non-empty id is forced on the message; skipsBadNamesAndDuplicateIds uses this to give two
    // directories the same id.
    QString id;
    QString sender;
    QStringList receivers;
    // For output and transit messages, marks every transmit-info entry done.
    bool transmitted;
    // Null by default, meaning no deadline is saved.
    QDateTime deadline;
    QString title = QStringLiteral("Заголовок");
};

QString writeMessage(const MessageSpec &spec, CNirtaMessage *out = nullptr)
{
    // The directory lies under the tree for the spec's type and level; nothing is written before
    // save.
    const QDir dir(CMessageDirsModel::dir(spec.type, spec.level).absoluteFilePath(spec.dirName));
    CNirtaMessage m;
    m.id = spec.id;
    m.secrecyLevel = spec.level;
    m.sender = MessageAbonent(spec.sender);
    for (const QString &r : spec.receivers)
        m.receivers << MessageAbonent(r);
    m.title = spec.title;
    m.text = QStringLiteral("Текст");
    m.deadline = spec.deadline;
    // An error from save returns an empty path; the tests that use the path would then fail on the
    // missing directory.
    if (!m.save(dir).isEmpty())
        return QString();
    CMessageStatuses statuses;
    statuses.messageId = m.id;
    // Input messages get one received status in the empty-key model, the station's own history.
    // Other trees get a created status for each receiver, keyed by its nameKey.
    if (spec.type == Input) {
        statuses.addModel(QString())->addStatus(m.created, CMessageStatusModel::Received);
    } else {
        for (const MessageAbonent &r : m.receivers)
            statuses.addModel(r.nameKey)->addStatus(m.created, CMessageStatusModel::Created);
    }
    statuses.save(dir);
    // Only output and transit messages carry transmit info, one entry per receiver, with done set
    // to 1 or 0.
    if (spec.type == Output || spec.type == Transit) {
        CTransmitInfo info(m, QDateTime());
        for (CTransmitInfo::Entry &e : info.entries)
            e.done = spec.transmitted ? 1 : 0;
        info.save(dir);
    }
    // Copies the saved message out, so the caller learns the id save left in it.
    if (out)
        *out = m;
    // Returns the directory path; the message itself goes back only through out.
    return dir.absolutePath();
}

// Replaces the whole file with bytes; an empty array leaves an empty file.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}
} // namespace

// The private members outlive single tests: the secrecy model, the address book and the tasks
// manager are set up once, and the model, actions, dirs model and tester are remade in every init.
class TestMessagesModel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void loadsEveryTreeWithCounters();
    void skipsBadNamesAndDuplicateIds();
    void leftoverDirectoryIsTheCallersToRemove_data();
    void leftoverDirectoryIsTheCallersToRemove();
    void brokenFilesAreReportedOnce_data();
    void brokenFilesAreReportedOnce();
    void garbageFilesNeverCrash();
    void newUpdatedAndVanishedMessages();
    void progressAndTransportDrop();
    void pauseAndResume();
    void viewedStatusIsAddedOnce();
    void actionsAreJournalled();
    void processing();
    void waitingReasons_data();
    void reminders();
    void controlLists();
    void waitingReasons();
    void waitingReasonsFollowTheBrokers();
    void deadlines();
    void historyViewsFollowTheModel();
    void autoDeletionWaitsForLockedMessages();
    void addressBookCheck();
    void highPriorityIsMarkedInTheTitle();
    void filterByTreeLevelAndSort();

private:
    QStringList warnings() const { return m_warnings; }
    QString logText() const;
    // What the model reports for the notifications panel, newest first.
    QStringList m_warnings;
    TestInstallation m_inst;
    // The collaborators the controller hands the model.
    CSecrecyModel m_secrecy;
    // Created once in initTestCase and deleted in cleanupTestCase. addressBookCheck adds Пост-9
    // and removes it again so later tests see the same book.
    CAbonentsModel *m_abonents = nullptr;
    CAutoDeletionMessages m_autoDeletion;
    CTasksManager m_tasks;
    CMessagesModel *m_model = nullptr;
    // Built in init on the model, the journals and the security daemon IPC, and deleted in cleanup
    // before the model.
    CMessagesActions *m_actions = nullptr;
    CMessageDirsModel *m_dirs = nullptr;
    QAbstractItemModelTester *m_tester = nullptr;
};

void TestMessagesModel::initTestCase()
{
    QVERIFY(m_inst.isValid());
    m_inst.useInProcess();
    // Runs once, before any init.
    m_inst.writeFreePorts();
    Icons::install();
    // The default secrecy names are saved, so that later readers of the saved names find them.
    m_secrecy.fromList(CSecrecyModel::defaultNames());
    QVERIFY(m_secrecy.save().isEmpty());
    m_abonents = new CAbonentsModel;
    m_abonents->setOwnAbonentName(own);
    m_abonents->addAbonent(peer, DirectConnection, QString(), {}, QString());
    // The tasks manager asks through callbacks, so it sees the secrecy count and the own name as
    // they are when a task is made.
    m_tasks.setLevelCount([this] { return m_secrecy.count(); });
    m_tasks.setOwnAbonentName([this] { return m_abonents->ownAbonentName(); });
    CJournalsManager::instance()->setSecrecyNames(m_secrecy.toList());
    // The journals stay open for the whole run; the journal checks below filter their rows by
    // message id.
    QVERIFY(CJournalsManager::instance()->open());
}

void TestMessagesModel::init()
{
    for (int level = 0; level < Global::secrecyLevelsCount; ++level) {
        QDir(Global::messagesDir(level)).removeRecursively();
        // Clearing the to-transport trees makes the task-file counts in processing and
        // viewedStatusIsAddedOnce start from zero.
        QDir(Global::toTransportDir(level)).removeRecursively();
    }
    m_dirs = new CMessageDirsModel;
    m_dirs->setSecrecyNames([this] { return m_secrecy.toList(); });
    m_dirs->updateSecrecies();
    m_model = new CMessagesModel;
    // All collaborators are handed over before any test calls load.
    m_model->setDirsModel(m_dirs);
    m_model->setAbonentsModel(m_abonents);
    m_model->setAutoDeletion(&m_autoDeletion);
    m_model->setSecrecyModel(&m_secrecy);
    m_actions = new CMessagesActions(m_model, CJournalsManager::instance(), CSecurityDaemonIpc::instance());
    m_actions->setTasksManager(&m_tasks);
    m_warnings.clear();
    // Warnings and both deadline signals land in the same list, newest first; the deadline signals
    // carry only the text and an id.
    connect(m_model, &CMessagesModel::warning, this,
            [this](const QString &, const QString &text, const QString &) { m_warnings.prepend(text); });
    connect(m_model, &CMessagesModel::inputDeadline, this,
            [this](const QString &text, const QString &) { m_warnings.prepend(text); });
    connect(m_model, &CMessagesModel::outputDeadline, this,
            [this](const QString &text, const QString &) { m_warnings.prepend(text); });
    // Every load, batch, update and removal of the tests below runs under the tester.
    m_tester = new QAbstractItemModelTester(m_model, QAbstractItemModelTester::FailureReportingMode::QtTest);
}

void TestMessagesModel::cleanup()
{
    // The tester goes first, as it watches the model. The actions go before the model they were
    // built on, and the model before the dirs model it was given.
    delete m_tester;
    m_tester = nullptr;
    delete m_actions;
    m_actions = nullptr;
    delete m_model;
    delete m_dirs;
    m_model = nullptr;
}

void TestMessagesModel::cleanupTestCase()
{
    // The journals instance is deleted only after every test has run.
    CJournalsManager::deleteInstance();
    delete m_abonents;
}

QString TestMessagesModel::logText() const
{
    // The whole log is read each time. An unopened file reads as empty, so a missing log makes the
    // contains checks fail.
    QFile f(Global::logFilePath());
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll());
}

void TestMessagesModel::loadsEveryTreeWithCounters()
{
    writeMessage({Input, 0, "00000001"});
    writeMessage({Input, 1, "00000001"});
    writeMessage({Output, 0, "00000001", {}, own, {peer}, false});
    writeMessage({Output, 0, "00000002", {}, own, {peer}, true});
    writeMessage({Draft, 2, "00000001", {}, own, {peer}});
    // A transit message from peer to a third station, with its entry not yet done.
    writeMessage({Transit, 0, "00000001", {}, peer, {QStringLiteral("Пост-3")}, false});
    // Incomplete tree at level 3: a message still being received also counts as a row.
    writeMessage({Incomplete, 3, "00000001"});

    QSignalSpy stats(m_model, &CMessagesModel::statisticsChanged);
    m_model->load();
    QVERIFY(m_model->waitForLoaded());
    QCOMPARE(m_model->rowCount(), 7);
    // The four counters carried by the last statisticsChanged after the load.
    QCOMPARE(stats.last(), (QVariantList{2, 2, 1, 1}));
    QCOMPARE(m_dirs->count(Input, 0), 1);
    QCOMPARE(m_dirs->count(Input, 1), 1);
    QCOMPARE(m_dirs->count(Output, 0), 2);
    QCOMPARE(m_dirs->count(Draft, 2), 1);
    QCOMPARE(m_dirs->count(Incomplete, 3), 1);
    // Transit is checked by its total over all levels.
    QCOMPARE(m_dirs->total(Transit), 1);

    // Output and transit messages have a row per receiver; the others none.
    for (const CMessagesModel::MessageNode *node : m_model->messages()) {
        // Each output and transit message here has one receiver, hence one child row. The draft
        // also names a receiver but still gets none.
        const int expected = node->dirType == Output || node->dirType == Transit ? 1 : 0;
        QCOMPARE(m_model->rowCount(m_model->indexOf(node)), expected);
    }
    const CMessagesModel::MessageNode *sent = nullptr;
    for (const CMessagesModel::MessageNode *node : m_model->messages()) {
        if (node->dirType == Output && node->transmitInfo.transmitted)
            sent = node;
    }
    QVERIFY(sent);
    // Every entry is done and nothing is in transfer, so the progress shows the bare figure 100%.
    QCOMPARE(m_model->data(m_model->indexOf(sent, CMessagesModel::ProgressColumn)).toString(), QStringLiteral("100%"));
    QCOMPARE(m_model->data(m_model->indexOf(sent, CMessagesModel::StatusColumn)).toString(),
             CMessageStatusModel::statusName(CMessageStatusModel::Created));
    // Receiver names are joined with "; ", including after the last one.
    QCOMPARE(m_model->data(m_model->indexOf(sent, CMessagesModel::ReceiversColumn)).toString(), peer + "; ");

    // A load started over a running one leaves one set of rows and counts.
    m_model->load();
    // A second load over one still running must leave one set of rows, not seven more.
    m_model->load();
    QVERIFY(m_model->waitForLoaded());
    QCOMPARE(m_model->rowCount(), 7);
    QCOMPARE(m_dirs->count(Output, 0), 2);
    QCOMPARE(stats.last(), (QVariantList{2, 2, 1, 1}));
}

void TestMessagesModel::skipsBadNamesAndDuplicateIds()
{
    CNirtaMessage first;
    writeMessage({Input, 0, "00000001"}, &first);
    // A seven-digit name and a name with letters: both are skipped and logged.
    QVERIFY(QDir().mkpath(CMessageDirsModel::dir(Input, 0).absoluteFilePath("0000001")));
    QVERIFY(QDir().mkpath(CMessageDirsModel::dir(Input, 0).absoluteFilePath("abc")));
    // Same id in output: dropped. Same id in transit: kept, the transit ids are apart.
    writeMessage({Output, 0, "00000001", first.id, own, {peer}});
    // The same id in transit is kept, because transit ids are looked up apart from the others.
    writeMessage({Transit, 0, "00000001", first.id, peer, {QStringLiteral("Пост-3")}});

    m_model->load();
    QVERIFY(m_model->waitForLoaded());
    // Two rows: the input message and the transit copy; the output duplicate is dropped.
    QCOMPARE(m_model->rowCount(), 2);
    QCOMPARE(m_dirs->total(Input), 1);
    QCOMPARE(m_dirs->total(Output), 0);
    QVERIFY(m_model->find(first.id, false));
    // The input copy wins; the output copy with the same id is the one dropped.
    QCOMPARE(m_model->find(first.id, false)->dirType, Input);
    // find's second argument selects the transit ids, where the kept transit copy is found.
    QVERIFY(m_model->find(first.id, true));
    // The duplicate reaches the notifications panel as well as dropping the directory.
    QVERIFY(warnings().contains(QStringLiteral("Идентификатор сообщения %1 дублируется").arg(first.id)));
    const QString log = logText();
    QVERIFY(log.contains(QStringLiteral("Каталог %1 пропускается из-за имени")
                             .arg(CMessageDirsModel::dir(Input, 0).absoluteFilePath("0000001"))));
    QVERIFY(log.contains(QStringLiteral("Каталог %1 пропускается из-за имени")
                             .arg(CMessageDirsModel::dir(Input, 0).absoluteFilePath("abc"))));
}

void TestMessagesModel::brokenFilesAreReportedOnce_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("file");
    // An empty content removes the file instead of writing it.
    QTest::addColumn<QByteArray>("content"); // empty: the file is removed
    QTest::addColumn<bool>("shown");
    QTest::addColumn<bool>("dirKept");
    QTest::addColumn<QString>("warning");

    // Compressed bytes that do not form a valid message file.
    const QByteArray garbage = qCompress(QByteArray("not a message"));
    // An input directory without its message file is removed quietly: no row and no warning.
    QTest::newRow("input without message.info: directory removed")
        << int(Input) << "message.info" << QByteArray() << false << false << QString();
    // The incomplete tree keeps such a directory, since the transport may still be writing into
    // it.
    QTest::newRow("incomplete without message.info: left to the transport")
        << int(Incomplete) << "message.info" << QByteArray() << false << true << QString();
    QTest::newRow("damaged message.info") << int(Input) << "message.info" << garbage << false << true
                                          << QStringLiteral("Не удалось загрузить сообщение из каталога");
    // A damaged statuses file still shows the message, but without any history.
    QTest::newRow("damaged statuses: shown without histories")
        << int(Input) << "message.states" << garbage << true << true
        << QStringLiteral("Не удалось загрузить статусы сообщения");
    QTest::newRow("input without statuses") << int(Input) << "message.states" << QByteArray() << true << true
                                            << QStringLiteral("Список статусов пуст.");
    QTest::newRow("output without transmit.info")
        << int(Output) << "transmit.info" << QByteArray() << true << true
        << QStringLiteral("Не удалось загрузить transmit.info сообщения");
}

void TestMessagesModel::brokenFilesAreReportedOnce()
{
    QFETCH(int, type);
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(bool, shown);
    QFETCH(bool, dirKept);
    QFETCH(QString, warning);

    // Output messages go from own to peer, matching how they are composed.
    MessageSpec spec{MessageDirType(type), 0, "00000001"};
    if (type == Output) {
        spec.sender = own;
        spec.receivers = QStringList{peer};
    }
    const QString dir = writeMessage(spec);
    // An empty content means the file is removed rather than overwritten.
    if (content.isEmpty())
        QVERIFY(QFile::remove(dir + "/" + file));
    else
        writeBytes(dir + "/" + file, content);

    m_model->load();
    QVERIFY(m_model->waitForLoaded());
    QCOMPARE(m_model->rowCount(), shown ? 1 : 0);
    // Whether the directory survives depends on the tree: input leftovers are removed, everything
    // else is kept.
    QCOMPARE(QDir(dir).exists(), dirKept);
    const QStringList texts = warnings();
    if (warning.isEmpty()) {
        QVERIFY2(texts.isEmpty(), qPrintable(texts.join('\n')));
    } else {
        // Exactly one panel entry holds the expected text, so a breakage is not reported twice.
        QCOMPARE(texts.filter(warning).size(), 1);
    }
    if (shown) {
        // Histories are all or nothing.
        const CMessagesModel::MessageNode *node = m_model->messages().first();
        // Histories are read all or nothing, so a damaged statuses file leaves the node with no
        // statuses at all.
        if (file == "message.states")
            QVERIFY(node->statuses.isEmpty());
    }
}

void TestMessagesModel::garbageFilesNeverCrash()
{
    // A fixed seed makes every run damage the same bytes in the same places.
    QRandomGenerator random(20261213);
    const QStringList files = {"message.info", "message.states", "transmit.info"};
    for (int i = 0; i < 60; ++i) {
        // Odd i gives an output message, even i an input one; the directories are 00000001 to
        // 00000060.
        const MessageDirType type = i % 2 ? Output : Input;
        const QString dir = writeMessage({type, 0, QStringLiteral("%1").arg(i + 1, 8, 10, QLatin1Char('0')), {},
                                          type == Output ? own : peer, {type == Output ? peer : own}});
        // i % 3 cycles through the message, statuses and transmit-info files.
        QFile f(dir + "/" + files.at(i % 3));
        QVERIFY(f.open(QIODevice::ReadWrite));
        QByteArray bytes = f.readAll();
        // Flip, cut or replace: the shapes a crash or a bad disk leaves.
        if (i % 4 == 0)
            bytes.truncate(random.bounded(bytes.size()));
        else if (i % 4 == 1)
            bytes[random.bounded(bytes.size())] = char(random.bounded(256));
        else if (i % 4 == 2)
            bytes = qCompress(QByteArray(random.bounded(1, 200), char(random.bounded(256))));
        else
            bytes = QByteArray::number(random.generate64());
        // The file was read to its end while open read-write, so it is emptied before the damaged
        // bytes go back.
        f.resize(0);
        f.write(bytes);
        f.close();
    }
    m_model->load();
    QVERIFY(m_model->waitForLoaded());
    // Each damaged directory gives at most one row; which of them load is left open.
    QVERIFY(m_model->rowCount() <= 60);
    for (int row = 0; row < m_model->rowCount(); ++row) {
        for (int column = 0; column < CMessagesModel::ColumnsCount; ++column) {
            // Each cell is read in three roles; the test passes as long as nothing crashes.
            for (int role : {int(Qt::DisplayRole), int(Qt::ToolTipRole), int(Qt::DecorationRole)})
                m_model->data(m_model->index(row, column), role);
        }
    }
}

void TestMessagesModel::newUpdatedAndVanishedMessages()
{
    m_model->load();
    QVERIFY(m_model->waitForLoaded());
    // The spies are attached after the load, so they see only the changes below.
    QSignalSpy stats(m_model, &CMessagesModel::statisticsChanged);
    QSignalSpy updated(m_model, &CMessagesModel::messageUpdated);
    QSignalSpy deleting(m_model, &CMessagesModel::messageDeleting);

    CNirtaMessage m;
    const QString dir = writeMessage({Output, 0, "00000001", {}, own, {peer, QStringLiteral("Пост-3")}}, &m);
    m_model->newMessage(Output, QDir(dir));
    // Announcing the same directory twice still yields one row and a count of one.
    m_model->newMessage(Output, QDir(dir)); // announced twice: still one message
    QCOMPARE(m_model->rowCount(), 1);
    QCOMPARE(m_dirs->count(Output, 0), 1);
    QCOMPARE(stats.last(), (QVariantList{0, 0, 1, 0}));

    // The transport delivers to one receiver.
    CMessageStatuses statuses;
    QVERIFY(statuses.load(QDir(dir)).isEmpty());
    // The delivered status is dated five seconds ahead, so it comes after the created status
    // written when the message was made.
    statuses.model(Global::nameKey(peer))->addStatus(QDateTime::currentDateTime().addSecs(5), CMessageStatusModel::Delivered);
    QVERIFY(statuses.save(QDir(dir)).isEmpty());
    CTransmitInfo info;
    QVERIFY(info.load(QDir(dir)).isEmpty());
    // Every entry is marked done on disk, so the reread message counts as transmitted.
    for (CTransmitInfo::Entry &e : info.entries)
        e.done = 1;
    QVERIFY(info.save(QDir(dir)).isEmpty());
    updated.clear();
    // updateMessage rereads the directory and emits messageUpdated once.
    m_model->updateMessage(m.id, false);
    QCOMPARE(updated.size(), 1);
    const CMessagesModel::MessageNode *node = m_model->find(m.id, false);
    QCOMPARE(m_model->data(m_model->indexOf(node, CMessagesModel::StatusColumn)).toString(),
             CMessageStatusModel::statusName(CMessageStatusModel::Delivered));
    // With the only output message transmitted, every counter is back to zero.
    QCOMPARE(stats.last(), (QVariantList{0, 0, 0, 0}));

    // An update for an unknown id is only logged; a vanished directory removes the row.
    m_model->updateMessage(QStringLiteral("nope"), false);
    QVERIFY(logText().contains(
        QStringLiteral("Получен сигнал обновления несуществующего сообщения с идентификатором nope")));
    QVERIFY(QDir(dir).removeRecursively());
    // The directory is gone, so the update removes the row, emits messageDeleting and lowers the
    // folder count.
    m_model->updateMessage(m.id, false);
    QCOMPARE(deleting.size(), 1);
    QCOMPARE(m_model->rowCount(), 0);
    QCOMPARE(m_dirs->count(Output, 0), 0);
}

void TestMessagesModel::progressAndTransportDrop()
{
    CNirtaMessage m;
    writeMessage({Output, 0, "00000001", {}, own, {peer, QStringLiteral("Пост-3")}}, &m);
    CNirtaMessage in;
    writeMessage({Incomplete, 0, "00000001"}, &in);
    m_model->load();
    QVERIFY(m_model->waitForLoaded());
    const CMessagesModel::MessageNode *out = m_model->find(m.id, false);
    const CMessagesModel::MessageNode *incoming = m_model->find(in.id, false);

    // Progress for one receiver, given by its nameKey, puts that receiver and the message into
    // Sending.
    m_model->messageProgress(m.id, {Global::nameKey(peer)}, 40, false);
    QCOMPARE(out->state, int(CMessagesModel::Sending));
    QCOMPARE(out->receivers.at(0)->state, int(CMessagesModel::Sending));
    QCOMPARE(out->receivers.at(0)->progress, 40);
    QCOMPARE(out->receivers.at(1)->state, int(CMessagesModel::Idle));
    // The figure shows while the transfer runs; the message shows the receiver furthest behind.
    QCOMPARE(m_model->data(m_model->indexOf(out, CMessagesModel::ProgressColumn)).toString(), QStringLiteral("Отправка 40%"));
    const QModelIndex outRow = m_model->indexOf(out);
    QCOMPARE(m_model->index(0, CMessagesModel::ProgressColumn, outRow).data().toString(), QStringLiteral("Отправка 40%"));
    // A receiver row is named in the title column, where the list begins, too.
    QCOMPARE(m_model->index(0, CMessagesModel::TitleColumn, outRow).data().toString(), peer);
    m_model->messageProgress(m.id, {Global::nameKey(QStringLiteral("Пост-3"))}, 15, false);
    // The message row shows the lowest receiver figure: 15 against 40 gives 15.
    QCOMPARE(m_model->data(m_model->indexOf(out, CMessagesModel::ProgressColumn)).toString(), QStringLiteral("Отправка 15%"));
    // A row in transfer gets a background color.
    QVERIFY(m_model->data(m_model->indexOf(out), Qt::BackgroundRole).value<QColor>().isValid());

    // An incoming message has no receivers to name, so the list is empty and the progress goes to
    // the message itself.
    m_model->messageProgress(in.id, {}, 70, false);
    QCOMPARE(incoming->state, int(CMessagesModel::Receiving));
    QCOMPARE(incoming->progress, 70);
    QCOMPARE(m_model->data(m_model->indexOf(incoming, CMessagesModel::ProgressColumn)).toString(), QStringLiteral("Получение 70%"));

    // Dropping the transport clears every active state to Idle but keeps the last figure: the
    // incoming row shows 70% without the receiving prefix.
    m_model->clearActiveTransmitStates();
    QCOMPARE(out->state, int(CMessagesModel::Idle));
    QCOMPARE(out->receivers.at(0)->state, int(CMessagesModel::Idle));
    QCOMPARE(incoming->state, int(CMessagesModel::Idle));
    QCOMPARE(m_model->data(m_model->indexOf(incoming, CMessagesModel::ProgressColumn)).toString(), QStringLiteral("70%"));
}

void TestMessagesModel::pauseAndResume()
{
    CNirtaMessage m;
    const QString dir = writeMessage({Output, 0, "00000001", {}, own, {peer}}, &m);
    CNirtaMessage done;
    writeMessage({Output, 0, "00000002", {}, own, {peer}, true}, &done);
    m_model->load();
    QVERIFY(m_model->waitForLoaded());
    // The spy counts the notices the transport gets about changed transmit info.
    QSignalSpy told(_CTransportIpcProxy::instance(), &_CTransportIpcProxy::transmitInfoChanged);

    m_actions->pause(m_model->indexOf(m_model->find(m.id, false)));
    CTransmitInfo info;
    QVERIFY(info.load(QDir(dir)).isEmpty());
    // The pause is written into transmit.info on disk, not only kept in the model.
    QVERIFY(info.paused);
    QCOMPARE(m_model->find(m.id, false)->state, int(CMessagesModel::Paused));
    // The transport is told once for the pause.
    QCOMPARE(told.size(), 1);
    QCOMPARE(m_model->data(m_model->indexOf(m_model->find(m.id, false), CMessagesModel::ProgressColumn)).toString(),
             QStringLiteral("Пауза"));

    // Paused stays paused across a reload; a transmitted message cannot be paused.
    m_model->load();
    QVERIFY(m_model->waitForLoaded());
    QCOMPARE(m_model->find(m.id, false)->state, int(CMessagesModel::Paused));
    // The transmitted message cannot be paused, so no notice is sent and the count stays at one.
    m_actions->pause(m_model->indexOf(m_model->find(done.id, false)));
    QCOMPARE(told.size(), 1);

    m_actions->unpause(m_model->indexOf(m_model->find(m.id, false)));
    QVERIFY(info.load(QDir(dir)).isEmpty());
    QVERIFY(!info.paused);
    QCOMPARE(m_model->find(m.id, false)->state, int(CMessagesModel::Idle));
    // Resuming writes paused back to false, returns the state to Idle and tells the transport a
    // second time.
    QCOMPARE(told.size(), 2);
}

// What the operator does to a message lands in the journal of the user's level as the
// controller wires it: the pause and resume as actions, a status in the message's row.
void TestMessagesModel::actionsAreJournalled()
{
    CNirtaMessage out;
    writeMessage({Output, 0, "00000001", {}, own, {peer}}, &out);
    CNirtaMessage in;
    writeMessage({Input, 0, "00000002"}, &in);
    // The input message is journalled first, so the status set below has a row to land in.
    CJournalsManager::instance()->addInputMessage(in, QDateTime::currentDateTime());
    m_model->load();
    QVERIFY(m_model->waitForLoaded());
    // The level-0 journal connection is fetched without opening it; the journals opened it in
    // initTestCase.
    const QSqlDatabase db = QSqlDatabase::database(CJournalsManager::connectionName(0), false);
    const auto column = [&db](const QString &select, const QString &id) {
        QSqlQuery query(db);
        query.prepare(select);
        // %1 takes the id, giving the LIKE pattern %<id>%, which matches any details or messageId
        // text that contains the id.
        query.bindValue(QStringLiteral(":id"), QStringLiteral("%%1%").arg(id));
        QStringList values;
        if (query.exec())
            while (query.next())
                values << query.value(0).toString();
        return values;
    };
    // Ordered by row id, so the actions read in the order they were journalled.
    const QString actions = QStringLiteral("SELECT action FROM userActions WHERE details LIKE :id ORDER BY id");

    m_actions->pause(m_model->indexOf(m_model->find(out.id, false)));
    m_actions->unpause(m_model->indexOf(m_model->find(out.id, false)));
    // Pause and resume give two actions, in that order.
    QCOMPARE(column(actions, out.id), (QStringList{QStringLiteral("Исходящее сообщение поставлено на паузу"),
                                                   QStringLiteral("Исходящее сообщение снято с паузы")}));

    const CMessagesModel::MessageNode *node = m_model->find(in.id, false);
    m_actions->journalInputMessageAction(node, QDateTime::currentDateTime(), CMessageStatusModel::Viewed);
    QCOMPARE(m_actions->addInputMessageStatus(node, QDateTime::currentDateTime(), CMessageStatusModel::Viewed, QString()),
             QString());
    // The journalled view adds one action, and addInputMessageStatus adds no second one; its
    // status goes into the message's row.
    QCOMPARE(column(actions, in.id).size(), 1);
    const QStringList statuses =
        column(QStringLiteral("SELECT statuses FROM inputMessages WHERE messageId LIKE :id"), in.id);
    // The status lands in the statuses column of the message's single inputMessages row.
    QCOMPARE(statuses.size(), 1);
    QVERIFY2(statuses.first().contains(CMessageStatusModel::statusName(CMessageStatusModel::Viewed)),
             qPrintable(statuses.first()));
}

void TestMessagesModel::processing()
{
    CNirtaMessage first;
    CNirtaMessage second;
    CNirtaMessage gone;
    CNirtaMessage out;
    const QString firstDir = writeMessage({Input, 0, "00000001"}, &first);
    writeMessage({Input, 0, "00000002"}, &second);
    writeMessage({Input, 0, "00000003"}, &gone);
    writeMessage({Output, 0, "00000004", {}, own, {peer}}, &out);
    for (const CNirtaMessage *m : {&first, &second, &gone})
        CJournalsManager::instance()->addInputMessage(*m, QDateTime::currentDateTime());
    m_model->load();
    QVERIFY(m_model->waitForLoaded());
    // Three input messages, none processed yet.
    QCOMPARE(m_model->unprocessedCount(), 3);
    m_actions->remove(gone.id);
    QVERIFY(!m_model->find(gone.id, false));

    // Several at once; a deleted message and an outgoing one are passed over without a word.
    const QString name = QStringLiteral("Иванов Иван Иванович");
    // A deleted id and an outgoing id are passed over with no error text, and the leading spaces
    // are trimmed from the name, since the saved comment equals the bare name.
    QCOMPARE(m_actions->process({first.id, second.id, gone.id, out.id}, QStringLiteral("  ") + name), QString());
    QCOMPARE(m_model->unprocessedCount(), 0);
    CMessageStatuses onDisk;
    QVERIFY(onDisk.load(QDir(firstDir)).isEmpty());
    const QList<CMessageStatusModel::Row> rows = onDisk.model(QString())->rows();
    QVERIFY(!rows.isEmpty());
    // The newest own status on disk is Processed, with the name as its comment.
    QCOMPARE(rows.last().status, int(CMessageStatusModel::Processed));
    QCOMPARE(rows.last().comment, name);
    QVERIFY(!m_model->find(first.id, false)->unprocessed());

    // The sender hears of it through one status task a message, with the name.
    const QStringList tasks = Global::toTransportDir(0).entryList({"*.task"}, QDir::Files);
    // Two tasks, one for each processed input message; the deleted and outgoing ids produce none.
    QCOMPARE(tasks.size(), 2);
    for (const QString &file : tasks) {
        QString error;
        std::unique_ptr<CTask> task(CTask::load(Global::toTransportDir(0).absoluteFilePath(file), &error));
        QVERIFY2(task, qPrintable(error));
        // Only status tasks are queued here, so the cast holds for every file.
        auto *status = static_cast<CTaskMessageStatus *>(task.get());
        QCOMPARE(status->status, qint32(CMessageStatusModel::Processed));
        QCOMPARE(status->comment, name);
        QVERIFY(status->messageId == first.id || status->messageId == second.id);
    }
    // The journal has the status and the action, for both.
    const QSqlDatabase db = QSqlDatabase::database(CJournalsManager::connectionName(0), false);
    QSqlQuery query(db);
    QVERIFY(query.exec(QStringLiteral("SELECT messageId, statuses FROM inputMessages")));
    int journalled = 0;
    while (query.next()) {
        if (query.value(1).toString().contains(CMessageStatusModel::statusName(CMessageStatusModel::Processed)))
            ++journalled;
    }
    // Two journal rows mention Processed, those of first and second.
    QCOMPARE(journalled, 2);

    // Processing again adds nothing.
    QCOMPARE(m_actions->process({first.id}, name), QString());
    // A message that is already processed queues no second task.
    QCOMPARE(Global::toTransportDir(0).entryList({"*.task"}, QDir::Files).size(), 2);
}

void TestMessagesModel::waitingReasons_data()
{
    QTest::addColumn<QString>("receiver");
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("reason");
    // The time format the reasons print, so the expected text matches character for character.
    const QString since = QDateTime(QDate(2026, 12, 14), QTime(9, 30)).toString(QStringLiteral("dd.MM.yyyy hh:mm"));
    QTest::newRow("transport down") << "Пост-2" << "down" << "Транспорт не запущен";
    // Пост-2's only channel, IP, is switched off.
    QTest::newRow("channel off") << "Пост-2" << "off" << "Канал 'IP' выключен";
    // Пост-2 answered once and has stayed silent since, so the reason names when it last answered.
    QTest::newRow("no answer since") << "Пост-2" << "silent" << QStringLiteral("Абонент 'Пост-2' не отвечает с %1").arg(since);
    QTest::newRow("never answered") << "Пост-2" << "never" << "Абонент 'Пост-2' не отвечает";
    QTest::newRow("in transfer") << "Пост-2" << "sending" << "Передается: 40%";
    QTest::newRow("paused") << "Пост-2" << "paused" << "Сообщение поставлено на паузу";
    // A protocol line about a symbolic link in this message's directory becomes its reason.
    QTest::newRow("file refused") << "Пост-2" << "link"
                                  << "Файл 'files/план.pdf' не отправляется: это символьная ссылка, замените ее самим файлом";
    QTest::newRow("queued") << "Пост-2" << "fine" << "В очереди на отправку";
    // Пост-3 has no channel and is reached through Пост-2, so Пост-2's reason is given with a
    // transit note.
    QTest::newRow("through a transit station") << "Пост-3" << "off" << "Канал 'IP' выключен (транзит через 'Пост-2')";
    // Пост-4's only channel is disabled in the book.
    QTest::newRow("no channel of its own") << "Пост-4" << "fine" << "У абонента 'Пост-4' нет включенных каналов связи";
    // Пост-9 is not in this test's book.
    QTest::newRow("unknown") << "Пост-9" << "fine" << "Абонент не найден в списке абонентов";
    // Пост-5 reaches only through AMQP, and neither broker answers.
    QTest::newRow("no broker reached") << "Пост-5" << "brokers lost"
                                       << "Брокер недоступен: нет связи с amqp://broker1:5672, amqps://broker2:5671";
    QTest::newRow("a broker reached") << "Пост-5" << "broker back" << "В очереди на отправку";
    // Пост-6 also has IP, so the lost brokers do not hold the message back while IP is on.
    QTest::newRow("no broker reached, IP still on") << "Пост-6" << "brokers lost" << "В очереди на отправку";
    QTest::newRow("no broker reached, IP off") << "Пост-6" << "brokers lost, IP off"
                                               << "Брокер недоступен: нет связи с amqp://broker1:5672, amqps://broker2:5671";
    // Everything delivered leaves no reason at all.
    QTest::newRow("delivered") << "Пост-2" << "done" << "";
}

void TestMessagesModel::waitingReasons()
{
    QFETCH(QString, receiver);
    QFETCH(QString, situation);
    QFETCH(QString, reason);
    // A book of its own, so the shared book stays untouched.
    CAbonentsModel book;
    book.setOwnAbonentName(own);
    // Channel 1, enabled, named IP by the state below.
    const QList<CAbonentsModel::Channel> ip{{1, true, QByteArray("a")}};
    QVERIFY(book.addAbonent(QStringLiteral("Пост-2"), DirectConnection, QString(), ip, QStringLiteral("IP")).isValid());
    // Пост-3 has no channels of its own and goes through Пост-2.
    QVERIFY(book.addAbonent(QStringLiteral("Пост-3"), TransitConnection, QStringLiteral("Пост-2"), {}, QString()).isValid());
    // Пост-4 has channel 1 but disabled.
    QVERIFY(book.addAbonent(QStringLiteral("Пост-4"), DirectConnection, QString(), {{1, false, QByteArray("b")}},
                            QStringLiteral("IP")).isValid());
    const CAbonentsModel::Channel amqp{2, true, QByteArray("c")};
    QVERIFY(book.addAbonent(QStringLiteral("Пост-5"), DirectConnection, QString(), {amqp}, QStringLiteral("AMQP")).isValid());
    QVERIFY(book.addAbonent(QStringLiteral("Пост-6"), DirectConnection, QString(), {ip.first(), amqp}, QStringLiteral("IP, AMQP"))
                .isValid());
    CChannelsModel channels(CJournalsManager::instance());
    CTransportIpc link;
    QCOMPARE(channels.init(&link), QString());
    // Channel 1 is always reported working; whether it is enabled is decided below.
    CChannelsModel::State state{{1, QStringLiteral("IP"), QStringLiteral("Работает"), {}}};
    // The broker rows add channel 2 with two brokers. The first is always lost; the second is lost
    // too, or working again in broker back.
    if (situation.startsWith(QLatin1String("broker"))) {
        // The second broker answers again, or neither does.
        const QString lost = QStringLiteral("Нет связи");
        const QString back = situation == QLatin1String("broker back") ? QStringLiteral("Работает") : lost;
        state << CChannelsModel::ChannelState{2, QStringLiteral("AMQP"), back,
                                              {{QStringLiteral("amqp://broker1:5672"), lost, 0, 0},
                                               {QStringLiteral("amqps://broker2:5671"), back, 0, 0}}};
    }
    // The state reaches the channels model as it would from the transport, through the link's
    // signal.
    emit link.channelsState(CChannelsModel::stateData(state));
    QCOMPARE(channels.rowCount(), state.size());
    // Channel 1 stays enabled unless the row is off or ends in IP off.
    QCOMPARE(channels.setChannelEnable(1, situation != QLatin1String("off") && !situation.endsWith(QLatin1String("IP off"))),
             QString());

    CWaitingReasons waiting(&book);
    waiting.setChannels(&channels);
    // Only the down row reports the transport as stopped.
    waiting.setTransportRunning(situation != QLatin1String("down"));
    const QString station = Global::nameKey(QStringLiteral("Пост-2"));
    const QDateTime answered(QDate(2026, 12, 14), QTime(9, 30));
    // silent: an answer, then a query ten minutes later with no answer since. never: a query and
    // no answer. Otherwise an answer follows the query by one second, so the station counts as
    // answering.
    if (situation == QLatin1String("silent")) {
        waiting.setLastAnswer(station, answered);
        waiting.setLastQuery(station, answered.addSecs(600));
    } else if (situation == QLatin1String("never")) {
        waiting.setLastQuery(station, answered);
    } else {
        waiting.setLastQuery(station, answered);
        waiting.setLastAnswer(station, answered.addSecs(1));
    }

    // The message node is built by hand, so the reasons are checked without loading a model.
    CMessageNodes::MessageNode message;
    message.dirType = Output;
    message.dirPath = QStringLiteral("/data/0/messages/output/00000001");
    // A line about another directory, 00000002, must not affect this message.
    waiting.noteProtocolLine(QStringLiteral("10:00:00 Сообщение /data/0/messages/output/00000002 не передается: файл "
                                            "'files/другой.pdf' является символьной ссылкой. Замените его самим файлом"));
    // The path in this line ends with a slash and must still match the message's directory.
    if (situation == QLatin1String("link"))
        waiting.noteProtocolLine(QStringLiteral("10:00:01 Сообщение /data/0/messages/output/00000001/ не передается: файл "
                                                "'files/план.pdf' является символьной ссылкой. Замените его самим файлом"));
    message.message.receivers << MessageAbonent(receiver);
    auto *node = new CMessageNodes::AbonentNode;
    node->parent = &message;
    node->name = receiver;
    node->nameKey = Global::nameKey(receiver);
    message.receivers << node;
    // Transmit info with one open entry for the one receiver.
    message.transmitInfo = CTransmitInfo(message.message, QDateTime::currentDateTime());
    // done: a single entry at 100 marked done, then updateTransmited sets the transmitted flag
    // from it.
    if (situation == QLatin1String("done")) {
        message.transmitInfo = CTransmitInfo();
        message.transmitInfo.addInfo(node->nameKey, 100, 1);
        message.transmitInfo.updateTransmited();
    }
    message.transmitInfo.paused = situation == QLatin1String("paused");
    if (situation == QLatin1String("sending")) {
        // Sending at 40 makes the reason show the transfer figure.
        node->state = CMessageNodes::Sending;
        node->progress = 40;
    }
    QCOMPARE(waiting.reason(&message, node), reason);
    // isWaiting holds exactly when a reason exists.
    QCOMPARE(CWaitingReasons::isWaiting(&message, node), !reason.isEmpty());
    // With one receiver, the message's reason is that receiver's reason.
    QCOMPARE(waiting.reason(&message), reason);
}

void TestMessagesModel::waitingReasonsFollowTheBrokers()
{
    CChannelsModel channels(CJournalsManager::instance());
    CTransportIpc link;
    QCOMPARE(channels.init(&link), QString());
    CWaitingReasons waiting(m_abonents);
    waiting.setChannels(&channels);
    QSignalSpy changed(&waiting, &CWaitingReasons::changed);
    // Each report carries IP with a transfer row and AMQP with one broker, in the given states.
    const auto report = [&](const QString &channel, const QString &broker) {
        emit link.channelsState(CChannelsModel::stateData(
            {{1, QStringLiteral("IP"), QStringLiteral("Работает"), {{QStringLiteral("Пост-2"), QStringLiteral("Передача"), 100, 0}}},
             {2, QStringLiteral("AMQP"), channel, {{QStringLiteral("amqp://broker1:5672"), broker, 0, 0}}}}));
    };
    report(QStringLiteral("Работает"), QStringLiteral("Работает"));
    // The first report is news, since it changes what the reasons read.
    QCOMPARE(changed.count(), 1);
    // Reports that change nothing the reasons read are no news, however often they come.
    report(QStringLiteral("Работает"), QStringLiteral("Работает"));
    QCOMPARE(changed.count(), 1);
    report(QStringLiteral("Нет связи"), QStringLiteral("Нет связи"));
    // Channel and broker lost together count as one change.
    QCOMPARE(changed.count(), 2);
    report(QStringLiteral("Нет связи"), QStringLiteral("Нет связи"));
    QCOMPARE(changed.count(), 2);
    report(QStringLiteral("Работает"), QStringLiteral("Работает"));
    // Recovery is news again, giving three changes in all.
    QCOMPARE(changed.count(), 3);
}

void TestMessagesModel::reminders()
{
    // A deadline two hours ahead, so the reminder checks below can step the clock up to it.
    const QDateTime deadline = QDateTime::currentDateTime().addSecs(2 * 3600);
    CNirtaMessage out;
    writeMessage({Output, 0, "00000001", {}, own, {peer}}, &out);
    CNirtaMessage paused;
    const QString pausedDir = writeMessage({Output, 0, "00000002", {}, own, {peer}}, &paused);
    CNirtaMessage due;
    MessageSpec dueSpec(Input, 0, "00000003");
    dueSpec.deadline = deadline;
    writeMessage(dueSpec, &due);
    CNirtaMessage done;
    MessageSpec doneSpec(Input, 0, "00000004");
    doneSpec.deadline = deadline;
    writeMessage(doneSpec, &done);
    m_model->load();
    QVERIFY(m_model->waitForLoaded());
    // The paused message must never raise a waiting alert.
    m_actions->pause(m_model->indexOf(m_model->find(paused.id, false)));
    // Processing done means its deadline must never be reminded of.
    QCOMPARE(m_actions->process({done.id}, QString()), QString());
    Q_UNUSED(pausedDir)

    CWaitingReasons waiting(m_abonents);
    CMessageReminders reminders(m_model, &waiting);
    QDateTime now;
    // The reminders read the time from this clock, so each check sees the value of now set just
    // before it.
    reminders.setClock([&now] { return now; });
    QStringList alerts;
    QStringList deadlines;
    connect(&reminders, &CMessageReminders::waitingAlert, this,
            [&](const QString &title, const QString &text, const QString &id) { alerts << title + '|' + text + '|' + id; });
    connect(&reminders, &CMessageReminders::deadlineReminder, this,
            [&](const QString &title, const QString &text, const QString &id) { deadlines << title + '|' + text + '|' + id; });
    // An alert after 15 minutes of waiting; a reminder 30 minutes before a deadline.
    Keys::waitingAlertMinutes.set(15);
    Keys::deadlineReminderMinutes.set(30);

    // The copy has waited ten minutes: nothing yet; sixteen: one alert with the reason, and
    // only one however often the check runs. The paused message says nothing.
    now = out.created.addSecs(10 * 60);
    reminders.check();
    QVERIFY(alerts.isEmpty());
    now = out.created.addSecs(16 * 60);
    reminders.check();
    reminders.check();
    QCOMPARE(alerts.size(), 1);
    QVERIFY2(alerts.first().startsWith(QStringLiteral("Сообщение ожидает отправки|")), qPrintable(alerts.first()));
    // Nothing told waiting that the transport runs, so the reason for Пост-2 is the stopped
    // transport.
    QVERIFY2(alerts.first().contains(QStringLiteral("Пост-2: Транспорт не запущен")), qPrintable(alerts.first()));
    QVERIFY(alerts.first().endsWith(out.id));

    // The deadline: not 31 minutes before, once 29 minutes before, and not for a processed
    // message; a passed deadline is no reminder.
    now = deadline.addSecs(-31 * 60);
    reminders.check();
    QVERIFY(deadlines.isEmpty());
    now = deadline.addSecs(-29 * 60);
    reminders.check();
    reminders.check();
    QCOMPARE(deadlines.size(), 1);
    // The remaining time is printed in minutes: 29 here.
    QVERIFY2(deadlines.first().contains(QStringLiteral("осталось 29 мин.")), qPrintable(deadlines.first()));
    QVERIFY(deadlines.first().endsWith(due.id));

    // Switched off, neither speaks.
    CMessageReminders silent(m_model, &waiting);
    silent.setClock([&now] { return now; });
    int spoken = 0;
    connect(&silent, &CMessageReminders::waitingAlert, this, [&] { ++spoken; });
    connect(&silent, &CMessageReminders::deadlineReminder, this, [&] { ++spoken; });
    // Zero minutes switches each reminder off.
    Keys::waitingAlertMinutes.set(0);
    Keys::deadlineReminderMinutes.set(0);
    silent.check();
    QCOMPARE(spoken, 0);
    // The settings outlive the test, so they are put back for the tests that follow.
    Keys::waitingAlertMinutes.set(15);
    Keys::deadlineReminderMinutes.set(30);
}

void TestMessagesModel::controlLists()
{
    const QDateTime now = QDateTime::currentDateTime();
    CNirtaMessage waitingOut;
    writeMessage({Output, 0, "00000001", {}, own, {peer}}, &waitingOut);
    // The transmitted output is not waiting and has no deadline, so it belongs in neither list.
    writeMessage({Output, 0, "00000002", {}, own, {peer}, true});
    MessageSpec late(Input, 0, "00000003");
    // One hour overdue; soon is two hours ahead.
    late.deadline = now.addSecs(-3600);
    late.title = QStringLiteral("Просроченное");
    CNirtaMessage lateIn;
    writeMessage(late, &lateIn);
    MessageSpec soon(Input, 0, "00000004");
    soon.deadline = now.addSecs(2 * 3600);
    soon.title = QStringLiteral("Скоро");
    CNirtaMessage soonIn;
    writeMessage(soon, &soonIn);
    // A transmitted output with a deadline an hour ahead: it waits for its receiver, not for
    // sending.
    MessageSpec asked(Output, 0, "00000005", {}, own, {peer}, true);
    asked.deadline = now.addSecs(3600);
    asked.title = QStringLiteral("Отправленное");
    writeMessage(asked);
    m_model->load();
    QVERIFY(m_model->waitForLoaded());

    CWaitingReasons waiting(m_abonents);
    CControlModel waitingList(CControlModel::Waiting, m_model, &waiting);
    CControlModel deadlineList(CControlModel::Deadlines, m_model, &waiting);
    for (CControlModel *list : {&waitingList, &deadlineList})
        list->setClock([now] { return now; });
    // The testers check both lists across the refreshes below.
    QAbstractItemModelTester tester1(&waitingList, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QAbstractItemModelTester tester2(&deadlineList, QAbstractItemModelTester::FailureReportingMode::QtTest);
    waitingList.refresh();
    deadlineList.refresh();

    // Only the copy still to go waits, with its reason.
    QCOMPARE(waitingList.rowCount(), 1);
    QCOMPARE(waitingList.index(0, CControlModel::TitleColumn).data(CControlModel::MessageIdRole).toString(), waitingOut.id);
    QCOMPARE(waitingList.index(0, CControlModel::CorrespondentColumn).data().toString(), peer);
    QCOMPARE(waitingList.index(0, CControlModel::StateColumn).data().toString(), QStringLiteral("Транспорт не запущен"));

    // Deadlines soonest first, the passed one red; the outgoing one waits for its receiver.
    QStringList titles;
    for (int row = 0; row < deadlineList.rowCount(); ++row)
        titles << deadlineList.index(row, CControlModel::TitleColumn).data().toString();
    // Soonest deadline first: overdue by an hour, then one hour ahead, then two.
    QCOMPARE(titles, (QStringList{QStringLiteral("Просроченное"), QStringLiteral("Отправленное"), QStringLiteral("Скоро")}));
    QVERIFY(deadlineList.index(0, 0).data(CControlModel::OverdueRole).toBool());
    // Only the overdue row gets a foreground color.
    QVERIFY(deadlineList.index(0, 0).data(Qt::ForegroundRole).isValid());
    QCOMPARE(deadlineList.index(0, CControlModel::TimeColumn).data().toString(), QStringLiteral("просрочено на 1 ч 0 мин."));
    QCOMPARE(deadlineList.index(2, CControlModel::TimeColumn).data().toString(), QStringLiteral("осталось 2 ч 0 мин."));
    QVERIFY(!deadlineList.index(2, 0).data(Qt::ForegroundRole).isValid());
    // The outgoing row's state counts its receivers: 1 из 1 for its single receiver.
    QVERIFY(deadlineList.index(1, CControlModel::StateColumn).data().toString().contains(QStringLiteral("1 из 1")));

    // Processed, it leaves the list.
    QCOMPARE(m_actions->process({soonIn.id}, QString()), QString());
    deadlineList.refresh();
    QCOMPARE(deadlineList.rowCount(), 2);
    // 3 * 86400 + 7200 seconds is three days and two hours; at the day scale the minutes are left
    // out.
    QCOMPARE(CControlModel::durationText(3 * 86400 + 7200), QStringLiteral("3 дн. 2 ч"));
}

void TestMessagesModel::viewedStatusIsAddedOnce()
{
    CNirtaMessage m;
    const QString dir = writeMessage({Input, 0, "00000001"}, &m);
    m_model->load();
    QVERIFY(m_model->waitForLoaded());
    QSignalSpy stats(m_model, &CMessagesModel::statisticsChanged);
    const CMessagesModel::MessageNode *node = m_model->find(m.id, false);
    // A fresh input message starts unviewed.
    QVERIFY(m_model->data(m_model->indexOf(node), CMessagesModel::UnviewedRole).toBool());

    const QDateTime now = QDateTime::currentDateTime();
    QCOMPARE(m_actions->addInputMessageStatus(node, now, CMessageStatusModel::Viewed, QString()), QString());
    // A second Viewed status is not added; the file ends up holding one.
    QCOMPARE(m_actions->addInputMessageStatus(node, now, CMessageStatusModel::Viewed, QString()), QString());
    CMessageStatuses onDisk;
    QVERIFY(onDisk.load(QDir(dir)).isEmpty());
    int viewed = 0;
    for (const CMessageStatusModel::Row &row : onDisk.model(QString())->rows())
        viewed += row.status == CMessageStatusModel::Viewed;
    QCOMPARE(viewed, 1);
    // One statistics change, for the one real change.
    QCOMPARE(stats.size(), 1);
    QCOMPARE(stats.last(), (QVariantList{0, 1, 0, 0}));
    QVERIFY(!m_model->data(m_model->indexOf(node), CMessagesModel::UnviewedRole).toBool());

    // The transport is told through a status task, the journal gets the status.
    const QStringList tasks = Global::toTransportDir(0).entryList({"*.task"}, QDir::Files);
    QCOMPARE(tasks.size(), 1);
    QString error;
    std::unique_ptr<CTask> task(CTask::load(Global::toTransportDir(0).absoluteFilePath(tasks.first()), &error));
    QVERIFY(task);
    auto *status = static_cast<CTaskMessageStatus *>(task.get());
    QCOMPARE(status->status, qint32(CMessageStatusModel::Viewed));
    // The task names the own station as the abonent that viewed the message.
    QCOMPARE(status->abonent, own);
    QCOMPARE(status->messageId, m.id);

    // A message without its own history cannot take a status.
    CNirtaMessage bare;
    const QString bareDir = writeMessage({Input, 0, "00000002"}, &bare);
    // Without the statuses file the message has no own history, so no status can be added and an
    // error text comes back.
    QVERIFY(QFile::remove(bareDir + "/message.states"));
    m_model->load();
    QVERIFY(m_model->waitForLoaded());
    QVERIFY(m_actions->addInputMessageStatus(m_model->find(bare.id, false), now, CMessageStatusModel::Viewed, QString())
                .contains(QStringLiteral("Не удалось найти модель статусов входящего сообщения")));
}

void TestMessagesModel::deadlines()
{
    // A deadline one hour in the past, already passed when the model loads.
    const QDateTime past = QDateTime::currentDateTime().addSecs(-3600);
    CNirtaMessage in;
    MessageSpec inSpec{Input, 0, "00000001"};
    inSpec.deadline = past;
    writeMessage(inSpec, &in);
    CNirtaMessage out;
    // The output has two receivers, and every receiver's history must get the exceeded status.
    MessageSpec outSpec{Output, 0, "00000001", {}, own, {peer, QStringLiteral("Пост-3")}};
    outSpec.deadline = past;
    const QString outDir = writeMessage(outSpec, &out);
    CNirtaMessage later;
    MessageSpec laterSpec{Input, 0, "00000002"};
    laterSpec.deadline = QDateTime::currentDateTime().addDays(1);
    // A deadline a day ahead must not be marked.
    writeMessage(laterSpec, &later);

    m_model->load();
    QVERIFY(m_model->waitForLoaded());
    const CMessageStatusModel *own = m_model->find(in.id, false)->ownStatuses();
    QVERIFY(own->contains(CMessageStatusModel::DeadlineExceeded));
    // The exceeded status is dated one second after the deadline.
    QCOMPARE(own->rows().last().dateTime().toSecsSinceEpoch(), past.addSecs(1).toSecsSinceEpoch());
    QVERIFY(!m_model->find(later.id, false)->ownStatuses()->contains(CMessageStatusModel::DeadlineExceeded));
    CMessageStatuses onDisk;
    QVERIFY(onDisk.load(QDir(outDir)).isEmpty());
    for (const QString &key : onDisk.keys())
        QVERIFY(onDisk.model(key)->contains(CMessageStatusModel::DeadlineExceeded));

    // A second check adds nothing; the panel got one entry per message.
    m_model->load();
    QVERIFY(m_model->waitForLoaded());
    // After the second load the own history still has two rows, received and exceeded.
    QCOMPARE(m_model->find(in.id, false)->ownStatuses()->rows().size(), 2);
    const QStringList texts = warnings();
    // The panel got one entry per message, not one per load.
    QCOMPARE(texts.filter(in.id).size(), 1);
    QCOMPARE(texts.filter(out.id).size(), 1);
}

// The model reads and changes histories without item models; a history a view already
// shows as a model must still get every change, and the file must hold it.
void TestMessagesModel::historyViewsFollowTheModel()
{
    CNirtaMessage in;
    const QString inDir = writeMessage({Input, 0, "00000001"}, &in);
    CNirtaMessage out;
    MessageSpec outSpec{Output, 0, "00000001", {}, own, {peer, QStringLiteral("Пост-3")}};
    // A deadline two seconds ahead, so it passes while the receiver's history is already shown.
    outSpec.deadline = QDateTime::currentDateTime().addMSecs(2000);
    const QString outDir = writeMessage(outSpec, &out);
    m_model->load();
    QVERIFY(m_model->waitForLoaded());
    const CMessagesModel::MessageNode *input = m_model->find(in.id, false);
    const CMessagesModel::MessageNode *output = m_model->find(out.id, false);
    QCOMPARE(m_model->unviewedCount(), 1);

    // These are the models a view would show, taken from the nodes themselves.
    CMessageStatusModel *ownView = input->ownStatuses();
    CMessageStatusModel *peerView = output->receivers.at(0)->statusModel();
    QVERIFY(ownView && peerView);
    // The spies tell whether a change reached a shown model as an inserted row.
    QSignalSpy ownInserted(ownView, &QAbstractItemModel::rowsInserted);
    QSignalSpy peerInserted(peerView, &QAbstractItemModel::rowsInserted);

    QCOMPARE(m_actions->addInputMessageStatus(input, QDateTime::currentDateTime(), CMessageStatusModel::Viewed, QString()),
             QString());
    // The shown own history got exactly one new row, the Viewed status.
    QCOMPARE(ownInserted.size(), 1);
    QCOMPARE(ownView->lastStatus(), int(CMessageStatusModel::Viewed));
    QCOMPARE(m_model->unviewedCount(), 0);
    QCOMPARE(m_model->data(m_model->indexOf(input, CMessagesModel::StatusColumn)).toString(),
             CMessageStatusModel::statusName(CMessageStatusModel::Viewed));
    CMessageStatuses onDisk;
    QVERIFY(onDisk.load(QDir(inDir)).isEmpty());
    // The file holds the same newest status as the shown model.
    QCOMPARE(CMessageStatusModel::lastStatus(onDisk.rows(QString())), int(CMessageStatusModel::Viewed));

    // The deadline passes while the receiver's history is shown.
    if (CMessageStatusModel::contains(peerView->rows(), CMessageStatusModel::DeadlineExceeded))
        QSKIP("the load outlasted the deadline");
    // The comma expression calls checkDeadline by name on every retry, until one row is inserted
    // into the receiver's history or ten seconds pass.
    QTRY_VERIFY_WITH_TIMEOUT((QMetaObject::invokeMethod(m_model, "checkDeadline"), peerInserted.size() == 1), 10000);
    QCOMPARE(peerView->lastStatus(), int(CMessageStatusModel::DeadlineExceeded));
    // A receiver row's status column follows its history.
    const QModelIndex peerRow = m_model->index(0, CMessagesModel::StatusColumn, m_model->indexOf(output));
    QCOMPARE(m_model->data(peerRow).toString(), CMessageStatusModel::statusName(CMessageStatusModel::DeadlineExceeded));
    QVERIFY(onDisk.load(QDir(outDir)).isEmpty());
    for (const QString &key : onDisk.keys())
        QCOMPARE(CMessageStatusModel::lastStatus(onDisk.rows(key)), int(CMessageStatusModel::DeadlineExceeded));
}

void TestMessagesModel::autoDeletionWaitsForLockedMessages()
{
    CNirtaMessage m;
    const QString dir = writeMessage({Input, 0, "00000001"}, &m);
    m_model->load();
    QVERIFY(m_model->waitForLoaded());
    CMessagesModel::MessageNode *node = m_model->find(m.id, false);
    // The spy records the answers sent back to the transport's auto-deletion requests.
    QSignalSpy answers(_CTransportIpcProxy::instance(), &_CTransportIpcProxy::autoDeletionResponse);
    QSignalSpy deleted(m_model, &CMessagesModel::messageAutoDeleted);

    // A locked message must not be deleted automatically.
    m_model->lockMessage(node);
    m_actions->autoDeletionRequest(m.id);
    // While the message is locked, the request is answered with false.
    QCOMPARE(answers.last(), (QVariantList{m.id, false}));

    m_model->autoDeleteMessage(node);
    // Queued twice while locked; the single messageAutoDeleted below shows it is deleted once.
    m_model->autoDeleteMessage(node);
    QTest::qWait(1200); // two ticks of the deletion timer
    QVERIFY(QDir(dir).exists());
    // The message stays on disk but remains queued for deletion.
    QVERIFY(m_model->isQueuedForAutoDeletion(node));

    // After unlocking, the request is answered with true, and the queued deletion goes ahead.
    m_model->unlockMessage(m.id);
    m_actions->autoDeletionRequest(m.id);
    QCOMPARE(answers.last(), (QVariantList{m.id, true}));
    QTRY_VERIFY(!QDir(dir).exists());
    QCOMPARE(deleted.size(), 1);
    // The deleted message's row is gone from the model.
    QCOMPARE(m_model->rowCount(), 0);
}

void TestMessagesModel::leftoverDirectoryIsTheCallersToRemove_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("leftover");
    QTest::newRow("input") << int(Input) << true;
    QTest::newRow("output") << int(Output) << true;
    // An incomplete directory is not a leftover, since the transport may still be writing into it.
    QTest::newRow("incomplete, still being received") << int(Incomplete) << false;
}

// A directory without its message file (an interrupted write): reading deletes nothing and
// tells the caller; the model's load removes it, as it always did.
void TestMessagesModel::leftoverDirectoryIsTheCallersToRemove()
{
    QFETCH(int, type);
    QFETCH(bool, leftover);
    // A directory with only an empty files subdirectory and no message file.
    const QDir dir(CMessageDirsModel::dir(MessageDirType(type), 0).absoluteFilePath(QStringLiteral("00000007")));
    QVERIFY(QDir().mkpath(dir.absoluteFilePath(QStringLiteral("files"))));
    QString why;
    QList<CMessageDirReader::Report> reports;
    // Reading fails in every row, but why is filled in only for a leftover.
    QVERIFY(!CMessageDirReader::read(MessageDirType(type), dir, CMessageNodes::LoadMode::Load, &reports, nullptr, false, &why));
    QCOMPARE(!why.isEmpty(), leftover);
    // Reading leaves the directory in place, whatever it reports.
    QVERIFY(dir.exists());
    m_model->load();
    QVERIFY(m_model->waitForLoaded());
    // The load removes input and output leftovers and keeps the incomplete one.
    QCOMPARE(!dir.exists(), leftover);
    // Removes the kept incomplete directory so it cannot reach another test.
    QDir(dir).removeRecursively();
}

void TestMessagesModel::highPriorityIsMarkedInTheTitle()
{
    CNirtaMessage urgent;
    const QString dir = writeMessage({Input, 0, "00000001"}, &urgent);
    // The message is saved again with high priority over the one writeMessage wrote.
    urgent.priority = CMessage::High;
    QCOMPARE(urgent.save(QDir(dir)), QString());
    CNirtaMessage usual;
    writeMessage({Input, 0, "00000002"}, &usual);
    m_model->load();
    QVERIFY(m_model->waitForLoaded());
    const auto title = [this](const QString &id, int role) {
        return m_model->data(m_model->indexOf(m_model->find(id, false), CMessagesModel::TitleColumn), role);
    };
    // The high-priority title gets an icon and a priority line at the end of its tooltip; its
    // displayed text is unchanged.
    QVERIFY(!title(urgent.id, Qt::DecorationRole).value<QPixmap>().isNull());
    QVERIFY(title(urgent.id, Qt::ToolTipRole).toString().endsWith(QStringLiteral("Приоритет: Высокий")));
    QCOMPARE(title(urgent.id, Qt::DisplayRole).toString(), urgent.title);
    QVERIFY(!title(usual.id, Qt::DecorationRole).isValid());
    // An ordinary title has no icon, and its tooltip is the bare title.
    QCOMPARE(title(usual.id, Qt::ToolTipRole).toString(), usual.title);
}

void TestMessagesModel::addressBookCheck()
{
    CNirtaMessage fromStranger;
    // A sender the book does not know.
    writeMessage({Input, 0, "00000001", {}, QStringLiteral("Чужой"), {own}}, &fromStranger);
    CNirtaMessage notForUs;
    // An input message that does not name the own station among its receivers.
    writeMessage({Input, 0, "00000002", {}, peer, {QStringLiteral("Пост-9")}}, &notForUs);
    CNirtaMessage toUnknown;
    // One known receiver and one, Пост-9, that the book does not know.
    writeMessage({Output, 0, "00000001", {}, own, {peer, QStringLiteral("Пост-9")}}, &toUnknown);
    CNirtaMessage toOwn; // the own station is known although it is no entry of the book
    writeMessage({Output, 0, "00000002", {}, own, {own, peer}}, &toOwn);
    CNirtaMessage fromOwn;
    writeMessage({Input, 0, "00000003", {}, own, {own}}, &fromOwn);
    m_model->load();
    QVERIFY(m_model->waitForLoaded());

    auto tip = [this](const QString &id, int column) {
        return m_model->data(m_model->indexOf(m_model->find(id, false), column), Qt::ToolTipRole).toString();
    };
    // Each tooltip names the problem of its column.
    QCOMPARE(tip(fromStranger.id, CMessagesModel::SenderColumn), QStringLiteral("Отправитель не найден в списке абонентов"));
    QCOMPARE(tip(notForUs.id, CMessagesModel::ReceiversColumn), QStringLiteral("Вы не найдены в списке получателей"));
    QCOMPARE(tip(toUnknown.id, CMessagesModel::ReceiversColumn),
             QStringLiteral("Не удалось найти следующих получателей: Пост-9"));
    QVERIFY(!tip(toOwn.id, CMessagesModel::ReceiversColumn).contains(QStringLiteral("Не удалось")));
    QVERIFY(!tip(fromOwn.id, CMessagesModel::SenderColumn).contains(QStringLiteral("не найден")));
    // The unknown receiver also marks the receivers cell with an icon.
    QVERIFY(!m_model->data(m_model->indexOf(m_model->find(toUnknown.id, false), CMessagesModel::ReceiversColumn),
                           Qt::DecorationRole)
                 .value<QPixmap>()
                 .isNull());

    // The book learns the abonent: the mark goes.
    QModelIndex added =
        m_abonents->addAbonent(QStringLiteral("Пост-9"), DirectConnection, QString(), {}, QString());
    // The model rechecks its messages against the changed book only when asked.
    m_model->checkForAbonentsError();
    // With Пост-9 known, the receivers tooltip becomes a table of the receivers.
    QCOMPARE(tip(toUnknown.id, CMessagesModel::ReceiversColumn), QStringLiteral("<table cellspacing='7'><tr><td>Пост-2</td></tr><tr><td>Пост-9</td></tr></table>"));
    // The abonent is removed again, so the shared book is as before for later tests.
    m_abonents->removeAbonents({added});
}

void TestMessagesModel::filterByTreeLevelAndSort()
{
    writeMessage({Input, 0, "00000001"});
    writeMessage({Input, 1, "00000001"});
    writeMessage({Output, 0, "00000001", {}, own, {peer}});
    m_model->load();
    QVERIFY(m_model->waitForLoaded());
    CMessagesFilter filter;
    filter.setSourceModel(m_model);
    filter.setDirType(Input);
    // Two input messages, one at level 0 and one at level 1.
    QCOMPARE(filter.rowCount(), 2);
    filter.setSecrecyLevel(1);
    QCOMPARE(filter.rowCount(), 1);
    // -1 shows every level again.
    filter.setSecrecyLevel(-1);
    filter.setDirType(Output);
    QCOMPARE(filter.rowCount(), 1);
    QCOMPARE(filter.rowCount(filter.index(0, 0)), 1); // receiver rows follow
    // The progress column's tooltip depends on the tree: it speaks of sending for output.
    QCOMPARE(filter.headerData(CMessagesModel::ProgressColumn, Qt::Horizontal, Qt::ToolTipRole).toString(),
             QStringLiteral("Прогресс отправки сообщения"));
    filter.setDirType(Input);
    QCOMPARE(filter.headerData(CMessagesModel::CreatedColumn, Qt::Horizontal, Qt::ToolTipRole).toString(),
             QStringLiteral("Дата/Время создания сообщения отправителем"));
    filter.sort(CMessagesModel::SecrecyColumn, Qt::DescendingOrder);
    // Descending by secrecy puts the level-1 input first.
    QCOMPARE(filter.index(0, 0).data(CMessagesModel::SecrecyRole).toInt(), 1);
}

// The full main, not the guiless one: the tests read pixmap decorations and colors, which need a
// GUI application.
QTEST_MAIN(TestMessagesModel)
#include "tst_messagesmodel.moc"
