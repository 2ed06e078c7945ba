// The journal rows hold titles, names and statuses but no message texts: the journals
// page's filter line finds a row by its message's text through the message search index,
// for the messages still held, and by its columns as before.
#include "core/access.h"
#include "core/global.h"
#include "journalsui/cjournalfilter.h"
#include "journalsui/cjournalswidget.h"
#include "messages/cmessagedirsmodel.h"
#include "messages/cmessagesearchindex.h"
#include "messages/cmessagesmodel.h"
#include "messages/cmessagestatuses.h"
#include "tests/journalsui/journalfixture.h"
#include "tests/support/testinstallation.h"

#include <QLineEdit>
#include <QtTest>

using namespace JournalFixture;

namespace {

// The four names every CJournalsWidget in this test is built with.
const QStringList names = {QStringLiteral("Несекретно"), QStringLiteral("Для служебного пользования"),
                           QStringLiteral("Секретно"), QStringLiteral("Совершенно секретно")};

// An input message on disk and its row in the incoming journal; returns its id.
QString receive(const QString &dirName, const QString &title, const QString &text)
{
    // The message and its statuses go into the named subdirectory of the input directory for index
    // 0, the same path initTestCase later removes for the third message.
    const QDir dir(CMessageDirsModel::dir(Input, 0).absoluteFilePath(dirName));
    CNirtaMessage m;
    m.sender = MessageAbonent(QStringLiteral("Пост-2"));
    m.receivers << MessageAbonent(QStringLiteral("Пост-1"));
    m.title = title;
    m.text = text;
    // A non-empty result from save makes receive return an empty id, which initTestCase checks
    // for.
    if (!m.save(dir).isEmpty())
        return QString();
    CMessageStatuses statuses;
    statuses.messageId = m.id;
    // The statuses record the message as Received at its creation time.
    statuses.addModel(QString())->addStatus(m.created, CMessageStatusModel::Received);
    statuses.save(dir);
    Message row;
    row.messageId = m.id;
    row.title = title;
    // The journal row gets a fixed time of today, 00:01, and a receive time 30 seconds later.
    row.created = QDateTime(QDate::currentDate(), QTime(0, 1));
    row.received = row.created.addSecs(30);
    // The row goes into the inputMessages journal; if insert fails, the id is empty.
    return insert(0, QStringLiteral("inputMessages"), row) ? m.id : QString();
}

QStringList shownIds(CJournalsWidget &w)
{
    QStringList ids;
    QAbstractItemModel *model = w.filter(JournalKind::Input);
    for (int row = 0; row < model->rowCount(); ++row)
        ids << model->index(row, 8).data().toString();
    ids.sort();
    return ids;
}

} // namespace

class TestJournalMessageSearch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void filterFindsRowsByMessageText_data();
    void filterFindsRowsByMessageText();

private:
    TestInstallation m_inst;
    QString m_fuel;
    QString m_report;
    QString m_gone;
    // Created and deleted by initTestCase and cleanupTestCase, and shared by every data row.
    CMessagesModel *m_model = nullptr;
    CMessageSearchIndex *m_index = nullptr;
};

void TestJournalMessageSearch::initTestCase()
{
    QVERIFY(m_inst.isValid());
    m_inst.useInProcess();
    Access::set(0, true);
    // The journals must be open before receive inserts rows into them.
    QVERIFY(CJournalsManager::instance()->open());
    m_fuel = receive(QStringLiteral("00000001"), QStringLiteral("Заявка"), QStringLiteral("Нужно дизельное топливо"));
    m_report = receive(QStringLiteral("00000002"), QStringLiteral("Отчёт о топливе"), QStringLiteral("Остатки на складе"));
    // Journalled, then removed: the journal keeps the row, the index no longer the text.
    m_gone = receive(QStringLiteral("00000003"), QStringLiteral("Старое"), QStringLiteral("Дизельное топливо списано"));
    QVERIFY(!m_fuel.isEmpty() && !m_report.isEmpty() && !m_gone.isEmpty());
    // The directory is removed after its row is journalled but before the model loads, so the
    // index never holds its text.
    QVERIFY(QDir(CMessageDirsModel::dir(Input, 0).absoluteFilePath(QStringLiteral("00000003"))).removeRecursively());
    m_model = new CMessagesModel;
    m_index = new CMessageSearchIndex(m_model);
    m_model->load();
    QVERIFY(m_model->waitForLoaded());
    // The data rows query the index, so they must wait until it reports ready, here for up to 30
    // seconds.
    QTRY_VERIFY_WITH_TIMEOUT(m_index->isReady(), 30000);
}

void TestJournalMessageSearch::cleanupTestCase()
{
    // The index is deleted before the model it was built on.
    delete m_index;
    delete m_model;
    CJournalsManager::deleteInstance();
}

void TestJournalMessageSearch::filterFindsRowsByMessageText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("withIndex");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("text, through the index") << "дизельное" << true << QStringList{QStringLiteral("fuel")};
    // No title contains this word, so without the index nothing matches.
    QTest::newRow("text, without the index") << "дизельное" << false << QStringList{};
    QTest::newRow("title substring, as before") << "топливе" << true << QStringList{QStringLiteral("report")};
    // Only the fuel message's text contains this word. The report title has a different ending,
    // and the removed message's text is no longer indexed.
    QTest::newRow("both ways") << "топливо" << true << QStringList{QStringLiteral("fuel")};
    // The row of a removed message is still found by its title column.
    QTest::newRow("title of a removed message") << "старое" << true << QStringList{QStringLiteral("gone")};
    // Capitals and a word prefix still reach "Остатки" in the report's text through the index.
    QTest::newRow("prefix in capitals, through the index") << "ОСТАТК" << true << QStringList{QStringLiteral("report")};
    // An empty filter shows all three rows.
    QTest::newRow("empty") << "" << true << QStringList{QStringLiteral("fuel"), QStringLiteral("report"), QStringLiteral("gone")};
}

void TestJournalMessageSearch::filterFindsRowsByMessageText()
{
    QFETCH(QString, text);
    QFETCH(bool, withIndex);
    QFETCH(QStringList, expected);
    // Maps each data-row name to the id that receive returned in initTestCase.
    const QHash<QString, QString> ids = {{QStringLiteral("fuel"), m_fuel}, {QStringLiteral("report"), m_report},
                                         {QStringLiteral("gone"), m_gone}};
    QStringList expectedIds;
    for (const QString &name : expected)
        expectedIds << ids.value(name);
    expectedIds.sort();

    // A new widget for each data row keeps one row's index setting from carrying over to the next.
    CJournalsWidget w(names, nullptr);
    if (withIndex)
        w.setMessageSearch(m_index);
    auto *line = w.findChild<QLineEdit *>(QStringLiteral("leFilter"));
    QVERIFY(line);
    // The shown rows are read right after setText, with no wait.
    line->setText(text);
    QCOMPARE(shownIds(w), expectedIds);
}

QTEST_MAIN(TestJournalMessageSearch)
#include "tst_journalmessagesearch.moc"
