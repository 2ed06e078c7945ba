// Writing an outgoing message or a draft without the compose dialog, in a throw-away
// installation: what a sent message leaves on disk, in the journals and at the transport
// hand-over; drafts saved again and sent; a failed copy that must leave the directory as
// it was; stored files that have gone or changed; a level the user may not write.
#include "core/access.h"
#include "core/global.h"
#include "journals/cjournalsmanager.h"
#include "messages/cmessagedirsmodel.h"
#include "messages/cmessagestatuses.h"
#include "messages/coutgoingmessagewriter.h"
#include "messages/ctransmitinfo.h"
#include "tests/compose/composetestsupport.h"
#include "tests/support/testinstallation.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>
#include <memory>

#include <unistd.h>

using namespace ComposeTest;
using State = COutgoingMessageWriter::State;

namespace {

// Drives COutgoingMessageWriter without the compose dialog, in a throw-away installation with the
// journals open and small copy blocks, and checks what it leaves on disk, in the journals, in its
// signals and at its transport hand-over callback. newWriter records each signal into m_events or
// m_stored and each hand-over into m_handOvers; init empties them before every case. run starts an
// action and, only when start answers Copying, spins the event loop until finished arrives or a
// guard time passes. Helpers build a fixed form, write source files, save a level-0 draft and find
// the single directory a tree gained. The cases cover sent messages, drafts saved again or sent,
// failed copies that must be undone, stored files that vanished or changed, and a level whose
// draft tree the user cannot write.
QStringList subdirs(const QDir &dir)
{
    return dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

QStringList files(const QDir &messageDir)
{
    // Lists the plain and hidden files under messageDir/files sorted by name; a missing files
    // directory yields an empty list.
    return QDir(messageDir.absoluteFilePath(QStringLiteral("files"))).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// Turns each attachment of a saved message into an entry whose source is its stored file in dir,
// tagged with kind: StoredFile when a draft is edited, ResendFile when an input message's file is
// sent on.
QList<AttachEntry> storedEntries(const CMessage &message, const QDir &dir, AttachEntry::Kind kind)
{
    QList<AttachEntry> entries;
    for (const MessageAttach &attach : message.attaches) {
        AttachEntry entry;
        entry.attach = attach;
        entry.sourcePath = attach.storedPath(dir);
        entry.kind = kind;
        entries << entry;
    }
    return entries;
}

// Every file of a directory tree with its content, to see that nothing changed.
QMap<QString, QByteArray> snapshot(const QDir &dir)
{
    QMap<QString, QByteArray> result;
    QDirIterator it(dir.absolutePath(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Keys are relative to dir, and directories map to "<dir>", so an added or removed empty
        // directory also changes the snapshot.
        result.insert(dir.relativeFilePath(path), QFileInfo(path).isDir() ? QByteArray("<dir>") : readFile(path));
    }
    return result;
}

} // namespace

class TestOutgoingMessageWriter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void sentMessage_data();
    void sentMessage();
    void draftSavedAgain_data();
    void draftSavedAgain();
    void sentFromDraft_data();
    void sentFromDraft();
    void failedCopyIsUndone_data();
    void failedCopyIsUndone();
    void brokenStoredFileIsRefused_data();
    void brokenStoredFileIsRefused();
    void unwritableLevelIsRefused();

private:
    // A writer whose signals are recorded, as the dialog would wire it.
    std::unique_ptr<COutgoingMessageWriter> newWriter();
    // Runs an action to its end, through the copy when there is one.
    COutgoingMessageWriter::Result run(COutgoingMessageWriter *writer, const CNirtaMessage &composed,
                                       const QList<AttachEntry> &attaches, bool send);
    // A fixed form: High priority, one sender, two lines of text and a fixed deadline, so loaded
    // values can be compared exactly.
    CNirtaMessage composed(int level, const QStringList &receivers, const QString &title) const;
    // Writes content to src/name under m_tmp and returns an entry that points at it, with the name
    // and size already filled in.
    AttachEntry newFile(const QString &name, const QByteArray &content) const;
    // A draft saved through a writer; empty directory on failure.
    QDir saveDraft(const QList<AttachEntry> &attaches, CNirtaMessage *saved);
    // The one directory a tree gained since before.
    QDir added(MessageDirType type, int level, const QStringList &before) const;
    // Rows in a table of a level's journal that mention a message id, or -1 when the query fails.
    int journalRows(int level, const QString &table, const QString &messageId) const;

    TestInstallation m_inst;
    // Holds the source files and the scratch space used to restore stored attachments for
    // comparison.
    QTemporaryDir m_tmp;
    // Journal fatal errors; cleanupTestCase requires none over the whole run.
    QStringList m_fatals;
    QStringList m_events;
    // Tree and path of each hand-over to transport, in call order.
    QList<QPair<int, QString>> m_handOvers;
    // The last list passed with attachesStored; an undone attempt must leave it empty.
    QList<AttachEntry> m_stored;
};

void TestOutgoingMessageWriter::initTestCase()
{
    QVERIFY(m_inst.isValid());
    QVERIFY(m_tmp.isValid());
    m_inst.useInProcess();
    m_inst.writeFreePorts();
    // Small blocks: every attachment here takes several.
    m_inst.writeIni(QStringLiteral("settings.ini"), {{QStringLiteral("Details/copyBlockSizeKb"), 16},
                                                      {QStringLiteral("Details/copySleep"), 1}});
    // User level 0 with full access, so every level's trees can be written unless file permissions
    // forbid it.
    Access::set(0, true);
    CJournalsManager::setFatalErrorHandler([this](const QString &text) { m_fatals << text; });
    QVERIFY(CJournalsManager::instance()->open());
}

void TestOutgoingMessageWriter::cleanupTestCase()
{
    // The manager is deleted while the handler still records, so a fatal error on close also fails
    // the run.
    CJournalsManager::deleteInstance();
    CJournalsManager::setFatalErrorHandler(nullptr);
    QCOMPARE(m_fatals, QStringList());
}

void TestOutgoingMessageWriter::init()
{
    m_events.clear();
    m_handOvers.clear();
    m_stored.clear();
}

std::unique_ptr<COutgoingMessageWriter> TestOutgoingMessageWriter::newWriter()
{
    auto writer = std::make_unique<COutgoingMessageWriter>(
        CJournalsManager::instance(),
        [this](MessageDirType tree, const QString &path) { m_handOvers << qMakePair(int(tree), path); });
    COutgoingMessageWriter *w = writer.get();
    connect(w, &COutgoingMessageWriter::newOutput, this,
            [this](const QDir &dir) { m_events << QStringLiteral("newOutput ") + dir.absolutePath(); });
    connect(w, &COutgoingMessageWriter::newOutputFromDraft, this,
            [this](const QDir &dir) { m_events << QStringLiteral("newOutputFromDraft ") + dir.absolutePath(); });
    connect(w, &COutgoingMessageWriter::newDraft, this,
            [this](const QDir &dir) { m_events << QStringLiteral("newDraft ") + dir.absolutePath(); });
    connect(w, &COutgoingMessageWriter::updateDraft, this,
            [this](const QString &id) { m_events << QStringLiteral("updateDraft ") + id; });
    connect(w, &COutgoingMessageWriter::attachesStored, this,
            [this](const QList<AttachEntry> &entries) { m_stored = entries; });
    return writer;
}

COutgoingMessageWriter::Result TestOutgoingMessageWriter::run(COutgoingMessageWriter *writer, const CNirtaMessage &composed,
                                                              const QList<AttachEntry> &attaches, bool send)
{
    bool finished = false;
    COutgoingMessageWriter::Result result;
    // The connection exists before start, so a finished emitted while start is still running is
    // also caught.
    const QMetaObject::Connection connection =
        connect(writer, &COutgoingMessageWriter::finished, this, [&](const COutgoingMessageWriter::Result &r) {
            result = r;
            finished = true;
        });
    const COutgoingMessageWriter::Result started = writer->start(composed, attaches, send);
    // Only Copying goes on asynchronously; any other state returned by start is already the final
    // answer.
    if (started.state == State::Copying) {
        // Only a guard against a hang; a copy here takes a fraction of it.
        QElapsedTimer guard;
        guard.start();
        // Each turn waits up to 50 ms for events; after 60 s without finished, a marker error
        // makes the caller's error comparison fail.
        while (!finished && guard.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        if (!finished)
            result.error = QStringLiteral("<the copy did not end>");
    } else {
        result = started;
    }
    // The lambda holds references to this call's locals, so it must be gone before another run on
    // the same writer emits finished.
    disconnect(connection);
    return result;
}

CNirtaMessage TestOutgoingMessageWriter::composed(int level, const QStringList &receivers, const QString &title) const
{
    CNirtaMessage message;
    message.secrecyLevel = level;
    message.priority = CMessage::High;
    message.sender = MessageAbonent(QStringLiteral("Центр"));
    for (const QString &name : receivers)
        message.receivers << MessageAbonent(name);
    message.title = title;
    message.text = QStringLiteral("Строка первая\nСтрока вторая");
    message.deadline = QDateTime(QDate(2031, 5, 17), QTime(14, 30));
    return message;
}

AttachEntry TestOutgoingMessageWriter::newFile(const QString &name, const QByteArray &content) const
{
    AttachEntry entry;
    entry.sourcePath = QDir(m_tmp.path()).absoluteFilePath(QStringLiteral("src/") + name);
    writeFile(entry.sourcePath, content);
    entry.attach.fileName = name;
    entry.attach.size = content.size();
    return entry;
}

QDir TestOutgoingMessageWriter::saveDraft(const QList<AttachEntry> &attaches, CNirtaMessage *saved)
{
    // Drafts are always level 0 with two receivers, and only the caller's attachments differ.
    const QStringList before = subdirs(CMessageDirsModel::dir(Draft, 0));
    auto writer = newWriter();
    const auto result = run(writer.get(), composed(0, {QStringLiteral("Пункт-1"), QStringLiteral("Пункт-2")},
                                                   QStringLiteral("Черновик")),
                            attaches, false);
    if (result.state != State::Written)
        return QDir(QStringLiteral("/nonexistent: ") + result.error);
    const QDir dir = added(Draft, 0, before);
    // The events and stored list produced by saving the draft are cleared, so the calling case
    // sees only its own action.
    saved->load(dir);
    m_events.clear();
    m_stored.clear();
    return dir;
}

QDir TestOutgoingMessageWriter::added(MessageDirType type, int level, const QStringList &before) const
{
    QStringList now = subdirs(CMessageDirsModel::dir(type, level));
    for (const QString &name : before)
        now.removeAll(name);
    // Exactly one new name gives that directory; otherwise a nonexistent path carries the count,
    // e.g. "/nonexistent: 0 new" when nothing was added.
    return now.size() == 1 ? QDir(CMessageDirsModel::dir(type, level).absoluteFilePath(now.first()))
                           : QDir(QStringLiteral("/nonexistent: %1 new").arg(now.size()));
}

int TestOutgoingMessageWriter::journalRows(int level, const QString &table, const QString &messageId) const
{
    QSqlQuery q(QSqlDatabase::database(CJournalsManager::connectionName(level)));
    // userActions rows are matched on their details text, other tables on messageId, and LIKE with
    // % on both sides counts any row containing the id.
    const QString column = table == QLatin1String("userActions") ? QStringLiteral("details") : QStringLiteral("messageId");
    q.prepare(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2 LIKE ?").arg(table, column));
    q.addBindValue(QStringLiteral("%") + messageId + QStringLiteral("%"));
    return q.exec() && q.next() ? q.value(0).toInt() : -1;
}

void TestOutgoingMessageWriter::sentMessage_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("newFiles");
    QTest::addColumn<bool>("resend");
    // Columns are the message level, how many new files are attached and whether a stored file
    // from an input message is sent on.
    QTest::newRow("no attachments") << 0 << 0 << false;
    QTest::newRow("the operator's files") << 1 << 2 << false;
    QTest::newRow("a file and a resent one") << 2 << 1 << true;
}

void TestOutgoingMessageWriter::sentMessage()
{
    QFETCH(int, level);
    QFETCH(int, newFiles);
    QFETCH(bool, resend);
    QList<AttachEntry> attaches;
    QList<QByteArray> contents;
    for (int i = 0; i < newFiles; ++i) {
        // Even indices get text and odd ones noise, so both kinds of content are stored and
        // restored.
        contents << (i % 2 ? noise(60000, 70 + i) : text(120000, 70 + i));
        attaches << newFile(QStringLiteral("file%1.bin").arg(i), contents.last());
    }
    CNirtaMessage source;
    // Input directory 00000001 of the same level serves as the message whose attachment is resent.
    const QDir sourceDir(CMessageDirsModel::dir(Input, level).absoluteFilePath(QStringLiteral("00000001")));
    if (resend) {
        QCOMPARE(storeMessage(&source, sourceDir, {{QStringLiteral("plan.txt"), text(90000, 79)}}, m_tmp.path()), QString());
        attaches << storedEntries(source, sourceDir, AttachEntry::ResendFile);
    }
    const QStringList before = subdirs(CMessageDirsModel::dir(Output, level));

    auto writer = newWriter();
    // Receivers are given in non-sorted order, and the title holds a newline and a carriage
    // return, to check how both are stored.
    const CNirtaMessage form = composed(level, {QStringLiteral("Пункт-2"), QStringLiteral("Пункт-1")},
                                        QStringLiteral("Сводка\nза\r день"));
    const auto result = run(writer.get(), form, attaches, true);
    QCOMPARE(result.error, QString());
    QCOMPARE(int(result.state), int(State::Written));

    const QDir dir = added(Output, level, before);
    QVERIFY2(dir.exists(), qPrintable(dir.path()));
    QVERIFY(QRegularExpression(QStringLiteral("^\\d{8}$")).match(dir.dirName()).hasMatch());
    // The temporary directory built in the draft tree was moved to the output tree, so no draft
    // directory remains.
    QCOMPARE(subdirs(CMessageDirsModel::dir(Draft, level)), QStringList()); // the temporary directory moved
    // After a successful send the writer holds no message directory.
    QVERIFY(writer->messageDirPath().isEmpty());
    QCOMPARE(m_events, QStringList{QStringLiteral("newOutput ") + dir.absolutePath()});
    QCOMPARE(m_handOvers, (QList<QPair<int, QString>>{qMakePair(int(Output), dir.absolutePath())}));

    CNirtaMessage m;
    QCOMPARE(m.load(dir), QString());
    QCOMPARE(m.messageType, 1);
    // Line breaks and carriage returns are removed, not replaced: "Сводка\nза\r день" is stored as
    // "Сводказа день".
    QCOMPARE(m.title, QStringLiteral("Сводказа день"));
    QCOMPARE(m.text, form.text);
    QCOMPARE(m.priority, int(CMessage::High));
    QCOMPARE(m.secrecyLevel, level);
    QCOMPARE(m.deadline, form.deadline);
    QCOMPARE(m.sender, form.sender);
    QCOMPARE(m.receivers, form.receivers); // in the order given
    QCOMPARE(m.attaches.size(), attaches.size());
    for (int i = 0; i < newFiles; ++i) {
        const MessageAttach &attach = m.attaches.at(i);
        QCOMPARE(attach.md5, md5(contents.at(i)));
        // The stored file is compared with its recorded size and restored through its md5, since
        // it need not match the source bytes.
        QCOMPARE(attach.storedSize, QFileInfo(attach.storedPath(dir)).size());
        QCOMPARE(restored(attach.storedPath(dir), attach.md5, m_tmp.path()), contents.at(i));
    }
    if (resend) {
        // A resent attachment keeps its description and stored bytes exactly as in the input
        // message.
        QCOMPARE(m.attaches.last(), source.attaches.first());
        QCOMPARE(readFile(m.attaches.last().storedPath(dir)), readFile(source.attaches.first().storedPath(sourceDir)));
    }
    QStringList names;
    for (const MessageAttach &attach : m.attaches)
        names << attach.fileName;
    names.sort();
    // One stored file per attachment and nothing else; both lists are sorted by name before
    // comparing.
    QCOMPARE(files(dir), names);
    QVERIFY(!QFileInfo::exists(dir.absoluteFilePath(QStringLiteral("backup"))));

    CTransmitInfo info;
    QCOMPARE(info.load(dir), QString());
    QCOMPARE(info.messageId, m.id);
    // A fresh transmit.info has no time and is not marked transmitted.
    QVERIFY(info.dateTime.isNull());
    QVERIFY(!info.transmitted);
    QCOMPARE(info.entries.size(), 2);
    // Histories are keyed by the receivers in the form the draft test also shows, e.g. "Пункт-1"
    // under "пункт1".
    QCOMPARE(createdHistoriesMismatch(dir, m, {QStringLiteral("пункт1"), QStringLiteral("пункт2")}), QString());
    // A row per receiver in the message's level, the operator's action in the user's level.
    QCOMPARE(journalRows(level, QStringLiteral("outputMessages"), m.id), 2);
    QCOMPARE(journalRows(Access::currentSecrecyLevel(), QStringLiteral("userActions"), m.id), 1);
}

void TestOutgoingMessageWriter::draftSavedAgain_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("sameDir");
    QTest::newRow("same level: same directory") << 0 << true;
    // The second save at level 2 must move the draft out of the level-0 draft tree.
    QTest::newRow("another level: moved to its tree") << 2 << false;
}

void TestOutgoingMessageWriter::draftSavedAgain()
{
    QFETCH(int, level);
    QFETCH(bool, sameDir);
    // A new draft: in the draft tree with its histories, nothing sent, nothing journalled.
    const QStringList before = subdirs(CMessageDirsModel::dir(Draft, 0));
    const QByteArray content = text(40000, 80);
    {
        // This writer is destroyed at the end of the block, so the second save uses a fresh one.
        auto writer = newWriter();
        const auto result = run(writer.get(), composed(0, {QStringLiteral("Пункт-1")}, QStringLiteral("Черновик")),
                                {newFile(QStringLiteral("a.txt"), content)}, false);
        QCOMPARE(result.error, QString());
        QCOMPARE(int(result.state), int(State::Written));
    }
    const QDir draftDir = added(Draft, 0, before);
    QVERIFY2(draftDir.exists(), qPrintable(draftDir.path()));
    QCOMPARE(m_events, QStringList{QStringLiteral("newDraft ") + draftDir.absolutePath()});
    QCOMPARE(m_handOvers.size(), 0);
    // A draft gets no transmit.info and no outputMessages rows.
    QVERIFY(!QFileInfo::exists(draftDir.absoluteFilePath(QStringLiteral("transmit.info"))));
    CNirtaMessage draft;
    QCOMPARE(draft.load(draftDir), QString());
    CMessageStatuses statuses;
    QCOMPARE(statuses.load(draftDir), QString());
    QCOMPARE(statuses.keys(), QStringList{QStringLiteral("пункт1")});
    QCOMPARE(journalRows(0, QStringLiteral("outputMessages"), draft.id), 0);
    // Kept to show the second save leaves the histories byte for byte as they were.
    const QByteArray histories = readFile(draftDir.absoluteFilePath(QStringLiteral("message.states")));

    // Saved again, edited: the same draft under its id, its histories as they were.
    m_events.clear();
    const QStringList targetBefore = subdirs(CMessageDirsModel::dir(Draft, level));
    auto writer = newWriter();
    // setDraft makes the writer work on the existing directory, which messageDirPath reports at
    // once.
    writer->setDraft(draft.id, draftDir.absolutePath());
    QCOMPARE(writer->messageDirPath(), draftDir.absolutePath());
    const auto result = run(writer.get(), composed(level, {QStringLiteral("Пункт-2")}, QStringLiteral("Черновик 2")),
                            storedEntries(draft, draftDir, AttachEntry::StoredFile), false);
    QCOMPARE(result.error, QString());
    QCOMPARE(int(result.state), int(State::Written));
    // When the level changes, the saved draft is the single new directory in that level's draft
    // tree.
    const QDir savedDir = sameDir ? draftDir : added(Draft, level, targetBefore);
    // A draft that moved is dropped where it was and picked up where it is now.
    QStringList events{QStringLiteral("updateDraft ") + draft.id};
    if (!sameDir)
        events << QStringLiteral("newDraft ") + savedDir.absolutePath();
    QCOMPARE(m_events, events);
    QCOMPARE(m_handOvers.size(), 0);
    // The old directory survives only when the draft stayed at its level.
    QCOMPARE(draftDir.exists(), sameDir);
    CNirtaMessage saved;
    QCOMPARE(saved.load(savedDir), QString());
    QCOMPARE(saved.id, draft.id);
    QCOMPARE(saved.title, QStringLiteral("Черновик 2"));
    QCOMPARE(saved.secrecyLevel, level);
    QCOMPARE(saved.attaches, draft.attaches);
    QCOMPARE(restored(saved.attaches.first().storedPath(savedDir), saved.attaches.first().md5, m_tmp.path()), content);
    // The histories stay identical even though the receiver changed from Пункт-1 to Пункт-2.
    QCOMPARE(readFile(savedDir.absoluteFilePath(QStringLiteral("message.states"))), histories);
    QVERIFY(!QFileInfo::exists(savedDir.absoluteFilePath(QStringLiteral("transmit.info"))));
}

void TestOutgoingMessageWriter::sentFromDraft_data()
{
    QTest::addColumn<QStringList>("kept");
    QTest::addColumn<QString>("added");
    QTest::addColumn<QStringList>("sentFiles");
    QTest::newRow("one kept, one dropped, one added")
        << QStringList{QStringLiteral("a.txt")} << "c.txt" << QStringList{QStringLiteral("a.txt"), QStringLiteral("c.txt")};
    QTest::newRow("all dropped: no files go") << QStringList() << "" << QStringList();
}

void TestOutgoingMessageWriter::sentFromDraft()
{
    QFETCH(QStringList, kept);
    QFETCH(QString, added);
    QFETCH(QStringList, sentFiles);
    CNirtaMessage draft;
    const QDir draftDir = saveDraft({newFile(QStringLiteral("a.txt"), text(30000, 81)),
                                     newFile(QStringLiteral("b.txt"), noise(20000, 82))},
                                    &draft);
    QVERIFY2(draftDir.exists(), qPrintable(draftDir.path()));
    QList<AttachEntry> attaches;
    // Only the draft's stored files named in kept go into the entry list; the others are dropped
    // from the message.
    for (const AttachEntry &entry : storedEntries(draft, draftDir, AttachEntry::StoredFile)) {
        if (kept.contains(entry.attach.fileName))
            attaches << entry;
    }
    if (!added.isEmpty())
        attaches << newFile(added, text(10000, 83));
    const QStringList before = subdirs(CMessageDirsModel::dir(Output, 0));

    auto writer = newWriter();
    writer->setDraft(draft.id, draftDir.absolutePath());
    const auto result = run(writer.get(), composed(0, {QStringLiteral("Пункт-1"), QStringLiteral("Пункт-2")},
                                                   QStringLiteral("Из черновика")),
                            attaches, true);
    QCOMPARE(result.error, QString());
    QCOMPARE(int(result.state), int(State::Written));

    // The draft's directory becomes the outgoing message, under a new id.
    const QDir sent = this->added(Output, 0, before);
    QVERIFY2(sent.exists(), qPrintable(sent.path()));
    QVERIFY(!draftDir.exists());
    // Three signals in this order: the new output, its origin in a draft, then the draft's removal
    // under the old id.
    QCOMPARE(m_events, (QStringList{QStringLiteral("newOutput ") + sent.absolutePath(),
                                    QStringLiteral("newOutputFromDraft ") + sent.absolutePath(),
                                    QStringLiteral("updateDraft ") + draft.id}));
    QCOMPARE(m_handOvers, (QList<QPair<int, QString>>{qMakePair(int(Output), sent.absolutePath())}));
    CNirtaMessage m;
    QCOMPARE(m.load(sent), QString());
    // The sent message gets a new id rather than the draft's.
    QVERIFY(m.id != draft.id);
    QCOMPARE(m.attaches.size(), sentFiles.size());
    // The dropped attachment's stored file does not travel along.
    QCOMPARE(files(sent), sentFiles);
    // With no attachments left, not even an empty files directory is kept.
    QCOMPARE(QFileInfo::exists(sent.absoluteFilePath(QStringLiteral("files"))), !sentFiles.isEmpty());
    CMessageStatuses statuses;
    QCOMPARE(statuses.load(sent), QString());
    // The histories are rewritten under the new id.
    QCOMPARE(statuses.messageId, m.id);
    CTransmitInfo info;
    QCOMPARE(info.load(sent), QString());
    QCOMPARE(info.messageId, m.id);
    QCOMPARE(journalRows(0, QStringLiteral("outputMessages"), m.id), 2);
}

void TestOutgoingMessageWriter::failedCopyIsUndone_data()
{
    QTest::addColumn<bool>("fromDraft");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("error");
    // Columns are whether a draft is being sent, the kind of failure and the expected error text
    // with %1 for the failing source path.
    QTest::newRow("new message, vanished source") << false << "vanished" << "Не удалось открыть файл %1 для чтения";
    QTest::newRow("draft, vanished source") << true << "vanished" << "Не удалось открыть файл %1 для чтения";
    QTest::newRow("draft, resent file changed")
        << true << "changed" << "Контрольная сумма файла '%1' не совпадает с оригинальной";
}

void TestOutgoingMessageWriter::failedCopyIsUndone()
{
    QFETCH(bool, fromDraft);
    QFETCH(QString, failure);
    QFETCH(QString, error);
    CNirtaMessage draft;
    QDir draftDir;
    if (fromDraft) {
        draftDir = saveDraft({newFile(QStringLiteral("a.txt"), text(30000, 84))}, &draft);
        QVERIFY2(draftDir.exists(), qPrintable(draftDir.path()));
    }
    // A snapshot of the draft taken before the attempt, to show the failed copy restores it
    // exactly.
    const QMap<QString, QByteArray> draftBefore = fromDraft ? snapshot(draftDir) : QMap<QString, QByteArray>();

    // The first entry replaces the draft's a.txt by another file of that name; the second fails.
    AttachEntry failing;
    if (failure == QLatin1String("vanished")) {
        // The file is created and then removed, so it cannot be opened for reading when its turn
        // comes.
        failing = newFile(QStringLiteral("b.txt"), "soon gone");
        QVERIFY(QFile::remove(failing.sourcePath));
    } else {
        CNirtaMessage source;
        const QDir sourceDir(CMessageDirsModel::dir(Input, 0).absoluteFilePath(QStringLiteral("00000002")));
        // Input directory 00000002 is cleared first, so each row stores its source message from
        // nothing.
        QDir(sourceDir).removeRecursively();
        QCOMPARE(storeMessage(&source, sourceDir, {{QStringLiteral("c.txt"), text(20000, 85)}}, m_tmp.path()), QString());
        failing = storedEntries(source, sourceDir, AttachEntry::ResendFile).first();
        QFile f(failing.sourcePath);
        QVERIFY(f.open(QIODevice::ReadWrite));
        // Two bytes at offset 10 are overwritten: the size is unchanged and only the checksum
        // shows the change.
        f.seek(10);
        f.write("XX");
    }
    // The new a.txt is copied before the failing entry, so part of the directory has already
    // changed when the copy fails.
    const QList<AttachEntry> attaches{newFile(QStringLiteral("a.txt"), text(70000, 86)), failing};
    const QStringList outputBefore = subdirs(CMessageDirsModel::dir(Output, 0));

    auto writer = newWriter();
    if (fromDraft)
        writer->setDraft(draft.id, draftDir.absolutePath());
    const CNirtaMessage form = composed(0, {QStringLiteral("Пункт-1")}, QStringLiteral("С ошибкой"));
    const auto result = run(writer.get(), form, attaches, true);
    QCOMPARE(int(result.state), int(State::Failed));
    QVERIFY2(result.error.startsWith(error.arg(failing.sourcePath)), qPrintable(result.error));
    // After failure no copy is left running.
    QVERIFY(!writer->isCopying());

    // Nothing of the attempt is left, nothing went out.
    QCOMPARE(subdirs(CMessageDirsModel::dir(Output, 0)), outputBefore);
    QCOMPARE(m_events, QStringList());
    QCOMPARE(m_handOvers.size(), 0);
    QCOMPARE(m_stored.size(), 0);
    // The writer keeps its directory after a failure: the draft's own, or the temporary one of a
    // new message.
    const QDir dir(writer->messageDirPath());
    QVERIFY(dir.exists());
    if (fromDraft) {
        QCOMPARE(dir.absolutePath(), draftDir.absolutePath());
        QCOMPARE(snapshot(draftDir), draftBefore);
    } else {
        // The temporary directory stays for another attempt, as empty as it was made.
        QCOMPARE(QFileInfo(dir.absolutePath()).absolutePath(), CMessageDirsModel::dir(Draft, 0).absolutePath());
        // The temporary directory of a new message lies in the level-0 draft tree and holds only
        // an empty files directory.
        QCOMPARE(snapshot(dir), (QMap<QString, QByteArray>{{QStringLiteral("files"), "<dir>"}}));
    }

    // Another attempt without the failing file goes through.
    const auto again = run(writer.get(), form, {attaches.first()}, true);
    QCOMPARE(again.error, QString());
    QCOMPARE(int(again.state), int(State::Written));
    const QDir sent = added(Output, 0, outputBefore);
    QCOMPARE(files(sent), QStringList{QStringLiteral("a.txt")});
    // After this success the directory the writer kept is gone from its old place.
    QVERIFY(!dir.exists());
}

void TestOutgoingMessageWriter::brokenStoredFileIsRefused_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("send");
    QTest::addColumn<QString>("error");
    // The refusal lists the file with a reason in %1; each row fills in its own.
    const QString refusal = QStringLiteral("Следующие вложения отсутствуют либо повреждены: a.txt (%1)\n"
                                           "Удалите их из списка вложений");
    QTest::newRow("gone, sending") << "remove" << true << refusal.arg(QStringLiteral("Файл не найден"));
    QTest::newRow("changed, sending") << "append" << true << refusal.arg(QStringLiteral("Файл изменен либо поврежден"));
    QTest::newRow("changed, saving") << "append" << false << refusal.arg(QStringLiteral("Файл изменен либо поврежден"));
}

void TestOutgoingMessageWriter::brokenStoredFileIsRefused()
{
    QFETCH(QString, change);
    QFETCH(bool, send);
    QFETCH(QString, error);
    CNirtaMessage draft;
    const QDir draftDir = saveDraft({newFile(QStringLiteral("a.txt"), text(10000, 87))}, &draft);
    QVERIFY2(draftDir.exists(), qPrintable(draftDir.path()));
    const QList<AttachEntry> attaches = storedEntries(draft, draftDir, AttachEntry::StoredFile);
    // Path of the draft's stored a.txt, which each row damages before the attempt.
    const QString stored = attaches.first().sourcePath;
    if (change == QLatin1String("remove")) {
        QVERIFY(QFile::remove(stored));
    } else {
        QFile f(stored);
        // Appending "tail" changes both size and content of the stored file.
        QVERIFY(f.open(QIODevice::Append));
        f.write("tail");
    }
    const QMap<QString, QByteArray> before = snapshot(draftDir);
    const QStringList outputBefore = subdirs(CMessageDirsModel::dir(Output, 0));

    auto writer = newWriter();
    writer->setDraft(draft.id, draftDir.absolutePath());
    const auto result = run(writer.get(), composed(0, {QStringLiteral("Пункт-1")}, QStringLiteral("Черновик")), attaches, send);
    QCOMPARE(int(result.state), int(State::Failed));
    // Sending and saving get the same refusal.
    QCOMPARE(result.error, error);
    // A refused attempt leaves the draft byte for byte as it was and adds no output directory.
    QCOMPARE(snapshot(draftDir), before);
    QCOMPARE(subdirs(CMessageDirsModel::dir(Output, 0)), outputBefore);
    QCOMPARE(m_events, QStringList());
    QCOMPARE(m_handOvers.size(), 0);
}

void TestOutgoingMessageWriter::unwritableLevelIsRefused()
{
    if (geteuid() == 0) {
        // Root writes everywhere: the test user runs this function in a process of its own.
        if (QProcess::execute(QStringLiteral("id"), {QStringLiteral("nirtatest")}) != 0)
            QSKIP("the unprivileged user nirtatest does not exist (scripts/install-deps creates it)");
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        // World-writable with the sticky bit, so the other user can use it as TMPDIR and HOME.
        QVERIFY(QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("1777"), tmp.path()}) == 0);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TMPDIR"), tmp.path());
        env.insert(QStringLiteral("HOME"), tmp.path());
        // The calling process's runtime directory is not passed to the other user.
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        QProcess process;
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        // The same test binary runs with only this function named; being non-root there, it takes
        // the branch below.
        process.start(QStringLiteral("runuser"), {QStringLiteral("-u"), QStringLiteral("nirtatest"), QStringLiteral("--"),
                                                  QCoreApplication::applicationFilePath(),
                                                  QStringLiteral("unwritableLevelIsRefused")});
        QVERIFY(process.waitForFinished(60000));
        const QString output = QString::fromUtf8(process.readAll());
        // The child must exit normally with code 0 and print the PASS line for this function.
        QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0, qPrintable(output));
        QVERIFY2(output.contains(QStringLiteral("PASS   : TestOutgoingMessageWriter::unwritableLevelIsRefused()")),
                 qPrintable(output));
        return;
    }
    // Level 1's draft tree, where the message would be assembled, is not the user's to write.
    const QDir tree = CMessageDirsModel::dir(Draft, 1);
    QVERIFY(QDir().mkpath(tree.absolutePath()));
    // Read and execute for the owner only, so a non-root user cannot create a directory in it.
    QVERIFY(QFile::setPermissions(tree.absolutePath(), QFile::ReadOwner | QFile::ExeOwner));
    // Write permission is restored on any exit from the function, including an early return from a
    // failed check.
    const auto restore = qScopeGuard([&] {
        QFile::setPermissions(tree.absolutePath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    });
    const QStringList outputBefore = subdirs(CMessageDirsModel::dir(Output, 1));

    auto writer = newWriter();
    const auto result = run(writer.get(), composed(1, {QStringLiteral("Пункт-1")}, QStringLiteral("Выше допуска")),
                            {newFile(QStringLiteral("a.txt"), text(5000, 88))}, true);
    QCOMPARE(int(result.state), int(State::Failed));
    // The writer fails when creating the temporary directory, before any copy starts.
    QCOMPARE(result.error, QStringLiteral("Не удалось создать временный каталог сообщения"));
    QVERIFY(writer->messageDirPath().isEmpty());
    // Nothing was created in the draft tree or the level-1 output tree, and no signal or hand-over
    // happened.
    QCOMPARE(subdirs(tree), QStringList());
    QCOMPARE(subdirs(CMessageDirsModel::dir(Output, 1)), outputBefore);
    QCOMPARE(m_events, QStringList());
    QCOMPARE(m_handOvers.size(), 0);
}

QTEST_GUILESS_MAIN(TestOutgoingMessageWriter)
#include "tst_outgoingmessagewriter.moc"
