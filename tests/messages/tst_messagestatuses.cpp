// Status histories (the model, message.states) and transmission records (transmit.info):
// texts, final statuses, the byte layouts against fixtures written by hand, every error
// of the readers, damaged and hostile files.
#include "core/access.h"
#include "messages/cmessage.h"
#include "messages/cmessagestatuses.h"
#include "messages/cmessagestatusmodel.h"
#include "messages/ctransmitinfo.h"
#include "tests/messages/handbytes.h"
#include "tests/support/testinstallation.h"

#include <QSignalSpy>
#include <QtTest>

#include <sys/stat.h>

using namespace Hand;

namespace {

using Status = CMessageStatusModel::Status;

// Truncate lets a rerun overwrite an earlier file; the result is false on a failed open or a short
// write.
bool writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// Each helper time is in March 2024 at 30 seconds past the minute; utc(1, 10, 0) is 2024-03-01
// 10:00:30 UTC, the first row of history.
QDateTime utc(int day, int hour, int minute)
{
    return QDateTime(QDate(2024, 3, day), QTime(hour, minute, 30), Qt::UTC);
}

// One receiver's history: Created, then Delivered with a comment.
QByteArray history()
{
    // A row count of 2, then for each row its time as UTC (dateTime's last argument 1), its status
    // number and its comment. In statusNames' list, 1 is Created and 3 is Delivered.
    return i32(2) + dateTime(QDate(2024, 3, 1), QTime(10, 0, 30), 1) + i32(1) + str(QString())
           + dateTime(QDate(2024, 3, 2), QTime(11, 5, 30), 1) + i32(3) + str(QStringLiteral("канал 2"));
}

QByteArray statesContent(qint32 version = 4)
{
    // File version, message identifier, a receiver count of 1, that receiver's key, then its
    // history.
    return i32(version) + str(QStringLiteral("id-1")) + i32(1) + str(QStringLiteral("штаб")) + history();
}

QByteArray transmitContent(qint32 version = 4)
{
    // File version, message identifier, paused flag 1, then the time as a local time.
    QByteArray content = i32(version) + str(QStringLiteral("id-2")) + i8(1)
                         + dateTime(QDate(2024, 3, 3), QTime(8, 0), 0);
    // Only version 4 has the lines: a count of 2 and the two strings.
    if (version == 4)
        content += i32(2) + str(QStringLiteral("строка 1")) + str(QStringLiteral("строка 2"));
    // Two entries, each a key, a value and a done number: штаб with 7 and 1, узел2 with -3 and 0.
    content += i32(2) + str(QStringLiteral("штаб")) + i32(7) + i32(1) + str(QStringLiteral("узел2")) + i32(-3) + i32(0);
    return content;
}

} // namespace

class TestMessageStatuses : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void statusNames();
    void finalStatuses_data();
    void finalStatuses();
    void modelRowsAndSignals();
    void modelDisplay();
    void statesFixture();
    void statesWriterMatchesFixture();
    void statesRoundTripThroughDirectory();
    void statesCopies();
    void modelMadeLaterHoldsTheHistory();
    void copiesBeforeModelsAreIndependent();
    void statesErrors_data();
    void statesErrors();
    void statesEveryTruncationIsAnError();
    void fifosAreNotOpened();
    void transmitFixture_data();
    void transmitFixture();
    void transmitWriterMatchesFixture();
    void transmitFromMessage();
    void transmitted();
    void transmitErrors_data();
    void transmitErrors();
    void transmitEveryTruncationIsAnError();

private:
    QString messageDir(const QString &name) const
    {
        // Each test, or each data row, gets its own directory under data/0/messages/output.
        return m_inst.path(QStringLiteral("data/0/messages/output/") + name);
    }
    // The temporary installation that holds every path these tests create.
    TestInstallation m_inst;
};

void TestMessageStatuses::initTestCase()
{
    // A failed check here stops the whole run before any test builds paths from an unusable
    // installation.
    QVERIFY(m_inst.isValid());
    m_inst.useInProcess();
    Access::set(0, true);
}

void TestMessageStatuses::statusNames()
{
    const QStringList names = {QString(),
                               QStringLiteral("Создано"),
                               QStringLiteral("Отправлено узлу транзита"),
                               QStringLiteral("Доставлено"),
                               QStringLiteral("Получено"),
                               QStringLiteral("Просмотрено"),
                               QStringLiteral("Сохранено"),
                               QStringLiteral("Обработано"),
                               QStringLiteral("Удалено"),
                               QStringLiteral("Удалено отправителем"),
                               QStringLiteral("Удалено узлом транзита"),
                               QStringLiteral("Превышен крайний срок")};
    // Status numbers 0 to 11 index this list directly; 0 has no name.
    for (int status = 0; status < names.size(); ++status)
        QCOMPARE(CMessageStatusModel::statusName(status), names.at(status));
    QCOMPARE(CMessageStatusModel::statusName(CMessageStatusModel::Viewed), QStringLiteral("Просмотрено"));
    // Numbers past the end of the list, or below zero, give an empty name.
    QCOMPARE(CMessageStatusModel::statusName(12), QString());
    QCOMPARE(CMessageStatusModel::statusName(-1), QString());
}

void TestMessageStatuses::finalStatuses_data()
{
    QTest::addColumn<QList<int>>("statuses");
    QTest::addColumn<bool>("final");
    QTest::newRow("empty") << QList<int>() << false;
    // Processed (7) and Deleted (8) make a history final.
    QTest::newRow("processed") << QList<int>{1, 3, 7} << true;
    QTest::newRow("deleted") << QList<int>{1, 8} << true;
    // Deleted by sender, deleted by transit and deadline exceeded do not.
    QTest::newRow("deleted by sender") << QList<int>{1, 9} << false;
    QTest::newRow("deleted by transit") << QList<int>{1, 10} << false;
    QTest::newRow("deadline exceeded") << QList<int>{1, 11} << false;
    // Neither do the unknown numbers 12 and -7, nor any status other than 7 and 8.
    QTest::newRow("all the others") << QList<int>{0, 1, 2, 3, 4, 5, 6, 9, 10, 11, 12, -7} << false;
}

void TestMessageStatuses::finalStatuses()
{
    QFETCH(QList<int>, statuses);
    CMessageStatusModel model;
    for (int status : statuses)
        model.addStatus(utc(1, 10, 0), status);
    QTEST(model.containsFinalStatus(), "final");
}

void TestMessageStatuses::modelRowsAndSignals()
{
    CMessageStatusModel model;
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsAboutToBeRemoved);
    // An empty model reports None as its last status.
    QCOMPARE(model.lastStatus(), int(CMessageStatusModel::None));
    // Three hours ahead of UTC, to show how rows store their time.
    const QDateTime local(QDate(2024, 3, 1), QTime(12, 0), Qt::OffsetFromUTC, 3 * 3600);
    model.addStatus(local, CMessageStatusModel::Created);
    model.addStatus(local.addSecs(60), CMessageStatusModel::Delivered, QStringLiteral("abc"));
    QCOMPARE(inserted.size(), 2);
    // The second insertion's signal has first row 1; its arguments are parent, first and last.
    QCOMPARE(inserted.at(1).at(1).toInt(), 1);
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(model.columnCount(), 2);
    QVERIFY(model.contains(CMessageStatusModel::Delivered));
    QVERIFY(!model.contains(CMessageStatusModel::Viewed));
    QCOMPARE(model.lastStatus(), int(CMessageStatusModel::Delivered));
    const CMessageStatusModel::Row &row = model.rows().at(0);
    // Stored as UTC: 12:00 at +03:00 becomes 09:00 UTC.
    QCOMPARE(row.dateTimeUtc, QDateTime(QDate(2024, 3, 1), QTime(9, 0), Qt::UTC));
    QCOMPARE(row.dateTimeUtc.timeSpec(), Qt::UTC);
    // dateTime() gives the same instant as a local time.
    QCOMPARE(row.dateTime(), row.dateTimeUtc);
    QCOMPARE(row.dateTime().timeSpec(), Qt::LocalTime);
    // A comment appears in parentheses after the status name.
    QCOMPARE(model.rows().at(1).displayText, QStringLiteral("Доставлено (abc)"));

    model.removeLastStatus();
    QCOMPARE(removed.size(), 1);
    QCOMPARE(model.rowCount(), 1);
    QVERIFY(!model.contains(CMessageStatusModel::Delivered));
    model.removeLastStatus();
    model.removeLastStatus(); // nothing left: no signal, no harm
    // Only the two real removals emitted a signal.
    QCOMPARE(removed.size(), 2);
    QCOMPARE(model.rowCount(), 0);
}

void TestMessageStatuses::modelDisplay()
{
    CMessageStatusModel model;
    // Today at 00:07:09 and the same time yesterday; how the date column looks depends on whether
    // the row is from today.
    const QDateTime today = QDateTime(QDate::currentDate(), QTime(0, 7, 9));
    const QDateTime yesterday = today.addDays(-1);
    model.addStatus(today, CMessageStatusModel::Delivered, QStringLiteral("abc"));
    model.addStatus(yesterday, CMessageStatusModel::Delivered);
    // 42 is outside the named statuses.
    model.addStatus(today, 42);

    QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Дата/Время"));
    QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Статус"));
    QVERIFY(!model.headerData(2, Qt::Horizontal).isValid());

    // A row from today shows only hours and minutes; its tooltip adds the date and the seconds.
    QCOMPARE(model.index(0, 0).data().toString(), QStringLiteral("00:07"));
    QCOMPARE(model.index(0, 0).data(Qt::ToolTipRole).toString(), today.toString(QStringLiteral("dd.MM.yyyy")) + " 00:07:09");
    // A row from another day shows the date as well as hours and minutes.
    QCOMPARE(model.index(1, 0).data().toString(), yesterday.toString(QStringLiteral("dd.MM.yyyy")) + " 00:07");
    QCOMPARE(model.index(0, 1).data().toString(), QStringLiteral("Доставлено (abc)"));
    QCOMPARE(model.index(0, 1).data(Qt::ToolTipRole).toString(), QStringLiteral("Доставлено (abc)"));
    QCOMPARE(model.index(1, 1).data().toString(), QStringLiteral("Доставлено"));
    // Without a comment, the status column has no tooltip.
    QVERIFY(!model.index(1, 1).data(Qt::ToolTipRole).isValid());
    // An unknown status shows empty text.
    QCOMPARE(model.index(2, 1).data().toString(), QString());
    // Column 2 and roles other than display and tooltip give invalid variants.
    QVERIFY(!model.index(0, 2).data().isValid());
    QVERIFY(!model.index(0, 1).data(Qt::DecorationRole).isValid());
    QVERIFY(!model.index(0, 0).data(Qt::EditRole).isValid());
}

void TestMessageStatuses::statesFixture()
{
    const QString dir = messageDir(QStringLiteral("statesFixture"));
    QVERIFY(QDir().mkpath(dir));
    // Two receivers: штаб with the two-row history, and an empty key with a row count of 0.
    QVERIFY(writeFile(dir + QStringLiteral("/message.states"),
                      qCompress(i32(4) + str(QStringLiteral("id-1")) + i32(2) + str(QStringLiteral("штаб")) + history()
                                + str(QString()) + i32(0))));
    CMessageStatuses statuses;
    // A model from before the load; load must drop it.
    statuses.addModel(QStringLiteral("old"));
    QCOMPARE(statuses.load(QDir(dir)), QString());
    QCOMPARE(statuses.messageId, QStringLiteral("id-1"));
    QCOMPARE(statuses.count(), 2);
    QVERIFY(!statuses.model(QStringLiteral("old")));
    // The empty key is a real receiver, with zero rows.
    QCOMPARE(statuses.model(QString())->rowCount(), 0);
    const CMessageStatusModel *model = statuses.model(QStringLiteral("штаб"));
    QVERIFY(model);
    QCOMPARE(model->rowCount(), 2);
    const CMessageStatusModel::Row &first = model->rows().at(0);
    QCOMPARE(first.status, 1);
    QCOMPARE(first.dateTimeUtc, utc(1, 10, 0));
    // The stored UTC instant comes back converted to local time.
    QCOMPARE(first.dateTime(), utc(1, 10, 0).toLocalTime());
    QCOMPARE(first.dateTime().timeSpec(), Qt::LocalTime);
    QCOMPARE(first.displayText, QStringLiteral("Создано"));
    const CMessageStatusModel::Row &second = model->rows().at(1);
    QCOMPARE(second.status, 3);
    QCOMPARE(second.comment, QStringLiteral("канал 2"));
    QCOMPARE(second.displayText, QStringLiteral("Доставлено (канал 2)"));
}

void TestMessageStatuses::statesWriterMatchesFixture()
{
    CMessageStatuses statuses;
    statuses.messageId = QStringLiteral("id-1");
    CMessageStatusModel *model = statuses.addModel(QStringLiteral("штаб"));
    // The first status is given in local time. Rows keep UTC, so the bytes still match the
    // fixture's UTC time.
    model->addStatus(utc(1, 10, 0).toLocalTime(), CMessageStatusModel::Created);
    model->addStatus(utc(2, 11, 5), CMessageStatusModel::Delivered, QStringLiteral("канал 2"));
    QCOMPARE(statuses.toFileData(), qCompress(statesContent()));

    // Two receivers go in the hash's order, whatever it is.
    statuses.addModel(QStringLiteral("б"))->addStatus(utc(3, 1, 1), CMessageStatusModel::Viewed);
    QByteArray expected = i32(4) + str(QStringLiteral("id-1")) + i32(2);
    // keys() gives the order the writer uses, so the expected bytes are built in that same order.
    for (const QString &key : statuses.keys()) {
        expected += str(key);
        // Viewed is status 5; utc(3, 1, 1) is 01:01:30 on 2024-03-03.
        expected += key == QStringLiteral("б") ? i32(1) + dateTime(QDate(2024, 3, 3), QTime(1, 1, 30), 1) + i32(5)
                                                      + str(QString())
                                                : history();
    }
    QCOMPARE(statuses.toFileData(), qCompress(expected));
}

void TestMessageStatuses::statesRoundTripThroughDirectory()
{
    // Not made beforehand, so save has to create it.
    const QDir dir(messageDir(QStringLiteral("statesRoundTrip")));
    CMessageStatuses statuses;
    statuses.messageId = QStringLiteral("id-3");
    for (const QString &key : {QStringLiteral("а"), QStringLiteral("б"), QStringLiteral("в")}) {
        CMessageStatusModel *model = statuses.addModel(key);
        model->addStatus(QDateTime::currentDateTime(), CMessageStatusModel::Created);
        model->addStatus(QDateTime::currentDateTime(), CMessageStatusModel::DeadlineExceeded, key);
    }
    QCOMPARE(statuses.save(dir), QString());
    CMessageStatuses back;
    QCOMPARE(back.load(dir), QString());
    QCOMPARE(back.messageId, statuses.messageId);
    QCOMPARE(back.keys().size(), 3);
    for (const QString &key : statuses.keys()) {
        const QList<CMessageStatusModel::Row> &a = statuses.model(key)->rows();
        const QList<CMessageStatusModel::Row> &b = back.model(key)->rows();
        QCOMPARE(b.size(), a.size());
        for (int i = 0; i < a.size(); ++i) {
            QCOMPARE(b.at(i).status, a.at(i).status);
            // The times come from currentDateTime and carry milliseconds, so equality here shows
            // the file keeps them.
            QCOMPARE(b.at(i).dateTimeUtc, a.at(i).dateTimeUtc);
            QCOMPARE(b.at(i).displayText, a.at(i).displayText);
        }
    }

    // No file: no history, no error.
    CMessageStatuses none;
    // A stale model that loading from a missing file must clear.
    none.addModel(QStringLiteral("x"));
    // This directory is never made, and a missing file is not an error.
    QCOMPARE(none.load(QDir(messageDir(QStringLiteral("noStates")))), QString());
    QVERIFY(none.isEmpty());
}

void TestMessageStatuses::statesCopies()
{
    CMessageStatuses statuses;
    statuses.messageId = QStringLiteral("m");
    statuses.addModel(QStringLiteral("a"))->addStatus(utc(1, 1, 1), CMessageStatusModel::Created);
    CMessageStatuses copy(statuses);
    CMessageStatuses assigned;
    assigned.addModel(QStringLiteral("gone"));
    // Assignment replaces the "gone" model entirely.
    assigned = statuses;
    // A change made after copying, which the copies must not see.
    statuses.model(QStringLiteral("a"))->addStatus(utc(1, 1, 2), CMessageStatusModel::Viewed);
    for (const CMessageStatuses *c : {&copy, &assigned}) {
        QCOMPARE(c->messageId, QStringLiteral("m"));
        QCOMPARE(c->keys(), QStringList{QStringLiteral("a")});
        // Each copy owns its own model objects.
        QVERIFY(c->model(QStringLiteral("a")) != statuses.model(QStringLiteral("a")));
        // Each copy still has only the one row it was made with.
        QCOMPARE(c->model(QStringLiteral("a"))->rowCount(), 1);
    }
}

// The histories are plain rows until a view asks for a model; from then on the model is
// the history: what the rows said, what it is told and what the light functions add all
// end up in the file.
void TestMessageStatuses::modelMadeLaterHoldsTheHistory()
{
    const QString key = QStringLiteral("штаб");
    const QDir dir(messageDir(QStringLiteral("modelMadeLater")));
    QVERIFY(QDir().mkpath(dir.absolutePath()));
    // The fixture file, kept so the bytes written later can be compared with it.
    const QByteArray file = qCompress(statesContent());
    QVERIFY(writeFile(dir.absoluteFilePath(QStringLiteral("message.states")), file));
    CMessageStatuses statuses;
    QCOMPARE(statuses.load(dir), QString());
    // hasHistory and rows work on the loaded rows without making a model.
    QVERIFY(statuses.hasHistory(key));
    QVERIFY(!statuses.hasHistory(QStringLiteral("нет")));
    QVERIFY(statuses.rows(QStringLiteral("нет")).isEmpty());
    QCOMPARE(statuses.rows(key).size(), 2);
    // The static helpers take a row list, so they answer questions about a history that has no
    // model yet.
    QCOMPARE(CMessageStatusModel::lastStatus(statuses.rows(key)), int(CMessageStatusModel::Delivered));
    QVERIFY(CMessageStatusModel::contains(statuses.rows(key), CMessageStatusModel::Created));
    QVERIFY(!CMessageStatusModel::containsFinalStatus(statuses.rows(key)));
    // Writing back before any model exists gives the same bytes.
    QCOMPARE(statuses.toFileData(), file);
    // model() gives null for a receiver with no history; it does not create one.
    QVERIFY(!statuses.model(QStringLiteral("нет")));

    CMessageStatusModel *model = statuses.model(key);
    QVERIFY(model);
    // Asking again returns the same model object.
    QCOMPARE(statuses.model(key), model);
    QCOMPARE(model->rowCount(), 2);
    QCOMPARE(model->index(1, 1).data().toString(), QStringLiteral("Доставлено (канал 2)"));
    // Making the model leaves the bytes unchanged.
    QCOMPARE(statuses.toFileData(), file);

    QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
    // One status goes straight to the model and two more through CMessageStatuses, then one is
    // removed. The spies count three insertions and one removal, so once a model exists the
    // CMessageStatuses calls go through it.
    model->addStatus(utc(4, 9, 0), CMessageStatusModel::Viewed);
    statuses.addStatus(key, utc(4, 9, 1), CMessageStatusModel::Processed, QStringLiteral("готово"));
    statuses.addStatus(key, utc(4, 9, 2), CMessageStatusModel::Deleted);
    statuses.removeLastStatus(key);
    QCOMPARE(inserted.size(), 3);
    QCOMPARE(removed.size(), 1);
    // Created, Delivered, Viewed and Processed; Deleted was removed again.
    QCOMPARE(model->rowCount(), 4);
    QCOMPARE(statuses.rows(key).size(), 4);
    // Processed makes the history final.
    QVERIFY(CMessageStatusModel::containsFinalStatus(statuses.rows(key)));

    QCOMPARE(statuses.save(dir), QString());
    CMessageStatuses back;
    QCOMPARE(back.load(dir), QString());
    // A fresh load holds plain rows again.
    const QList<CMessageStatusModel::Row> rows = back.rows(key);
    QCOMPARE(rows.size(), 4);
    QCOMPARE(rows.at(2).status, int(CMessageStatusModel::Viewed));
    QCOMPARE(rows.at(2).dateTimeUtc, utc(4, 9, 0));
    QCOMPARE(rows.at(3).displayText, QStringLiteral("Обработано (готово)"));

    // Without a model the same functions change the rows.
    back.removeLastStatus(key);
    // addStatus for an unknown key starts a new history.
    back.addStatus(QStringLiteral("новый"), utc(5, 1, 0), CMessageStatusModel::Created);
    QCOMPARE(back.rows(key).size(), 3);
    QCOMPARE(back.rows(QStringLiteral("новый")).size(), 1);
    back.removeLastStatus(QStringLiteral("нет")); // no such history: nothing happens
    // Two histories: штаб and новый.
    QCOMPARE(back.count(), 2);
}

void TestMessageStatuses::copiesBeforeModelsAreIndependent()
{
    const QString a = QStringLiteral("а");
    const QString b = QStringLiteral("б");
    CMessageStatuses source;
    source.messageId = QStringLiteral("m");
    // source writes the bytes and original reads them, so original has rows but no models.
    source.addStatus(a, utc(1, 1, 1), CMessageStatusModel::Created);
    source.addStatus(b, utc(1, 1, 1), CMessageStatusModel::Created);
    CMessageStatuses original;
    QCOMPARE(original.fromFileData(source.toFileData()), QString());
    // The bytes every copy must still produce afterwards.
    const QByteArray file = original.toFileData();

    CMessageStatuses copy(original);
    CMessageStatuses assigned;
    assigned.addModel(QStringLiteral("gone"))->addStatus(utc(1, 1, 1), CMessageStatusModel::Created);
    // Both copies are made while original still has no models; the "gone" history is replaced.
    assigned = original;
    // Models made in the original later are its own; so are the rows added to it.
    original.model(a)->addStatus(utc(1, 1, 2), CMessageStatusModel::Viewed);
    original.addStatus(b, utc(1, 1, 3), CMessageStatusModel::Deleted);
    // Each copy keeps one row per receiver and still writes the original bytes.
    for (CMessageStatuses *c : {&copy, &assigned}) {
        QCOMPARE(c->keys().size(), 2);
        QCOMPARE(c->rows(a).size(), 1);
        QCOMPARE(c->rows(b).size(), 1);
        QCOMPARE(c->toFileData(), file);
        // Asking a copy for a model creates the copy's own, not the original's.
        QVERIFY(c->model(a) != original.model(a));
        QCOMPARE(c->model(a)->rowCount(), 1);
    }
    // And the other way round: changing a copy leaves the original alone.
    CMessageStatuses second(original);
    // second is copied after original has a model for а and two rows under б.
    second.addStatus(a, utc(1, 1, 4), CMessageStatusModel::Processed);
    // Removes б's Deleted row in second only.
    second.model(b)->removeLastStatus();
    QCOMPARE(original.rows(a).size(), 2);
    QCOMPARE(original.rows(b).size(), 2);
    QCOMPARE(original.model(a)->rowCount(), 2);
    QCOMPARE(second.rows(a).size(), 3);
    QCOMPARE(second.rows(b).size(), 1);

    // Models or not, the same histories write the same bytes.
    CMessageStatuses plain(original);
    QCOMPARE(plain.toFileData(), original.toFileData());
}

void TestMessageStatuses::statesErrors_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("error");
    // These messages carry no file path, unlike those for message.info and transmit.info.
    const QString damaged = QStringLiteral("Данные повреждены");
    QTest::newRow("empty") << QByteArray() << "Не удалось расшифровать файл";
    QTest::newRow("not a frame") << QByteArray("plain text, no frame") << "Не удалось расшифровать файл";
    // qCompress's four-byte length prefix is replaced by an announced size near two gigabytes.
    QTest::newRow("announces 2 GB") << (i32(0x7ffffff0) + qCompress(statesContent()).mid(4))
                                    << "Не удалось расшифровать файл";
    // Only file version 4 is read.
    QTest::newRow("version 3") << qCompress(statesContent(3)) << "Версия файла 3 отличается от ожидаемой 4";
    QTest::newRow("version 5") << qCompress(statesContent(5)) << "Версия файла 5 отличается от ожидаемой 4";
    QTest::newRow("truncated") << qCompress(statesContent().chopped(1)) << damaged;
    // A receiver count far beyond the data that follows.
    QTest::newRow("2 G receivers") << qCompress(i32(4) + str(QStringLiteral("id")) + i32(2000000000) + QByteArray(80, 'x'))
                                   << damaged;
    // A row count far beyond the data that follows.
    QTest::newRow("2 G rows") << qCompress(i32(4) + str(QStringLiteral("id")) + i32(1) + str(QStringLiteral("k"))
                                           + i32(2000000000) + QByteArray(80, 'x'))
                              << damaged;
    // A negative row count.
    QTest::newRow("negative rows") << qCompress(i32(4) + str(QStringLiteral("id")) + i32(1) + str(QStringLiteral("k"))
                                                + i32(-5))
                                   << damaged;
    // A date-time with a zone name is refused as damaged, as in message.info.
    QTest::newRow("time zone") << qCompress(i32(4) + str(QStringLiteral("id")) + i32(1) + str(QStringLiteral("k")) + i32(1)
                                            + i64(2460000) + i32(0) + i8(3) + str(QStringLiteral("Europe/Moscow"))
                                            + i32(1) + str(QString()))
                               << damaged;
}

void TestMessageStatuses::statesErrors()
{
    QFETCH(QByteArray, file);
    const QString dir = messageDir(QStringLiteral("statesErrors/") + QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(QDir().mkpath(dir));
    QVERIFY(writeFile(dir + QStringLiteral("/message.states"), file));
    CMessageStatuses statuses;
    // A model present before the failed load; after any error the set must be empty.
    statuses.addModel(QStringLiteral("before"));
    QTEST(statuses.load(QDir(dir)), "error");
    QVERIFY(statuses.isEmpty());
}

void TestMessageStatuses::statesEveryTruncationIsAnError()
{
    const QByteArray content = statesContent();
    const QByteArray file = qCompress(content);
    // Each compressed prefix gives an error and leaves no histories behind.
    for (int n = 0; n < file.size(); ++n) {
        CMessageStatuses statuses;
        QVERIFY(!statuses.fromFileData(file.left(n)).isEmpty());
        QVERIFY(statuses.isEmpty());
    }
    // Each content prefix, recompressed into a sound frame, gives exactly the damaged message.
    for (int n = 1; n < content.size(); ++n) {
        CMessageStatuses statuses;
        QCOMPARE(statuses.fromFileData(qCompress(content.left(n))), QStringLiteral("Данные повреждены"));
        QVERIFY(statuses.isEmpty());
    }
}

void TestMessageStatuses::fifosAreNotOpened()
{
    // Opening a FIFO for reading would wait for a writer for ever.
    const QDir dir(messageDir(QStringLiteral("fifos")));
    QVERIFY(QDir().mkpath(dir.absolutePath()));
    // Both FIFOs sit in the one directory.
    for (const char *name : {"message.states", "transmit.info"})
        QCOMPARE(::mkfifo(QFile::encodeName(dir.absoluteFilePath(QLatin1String(name))).constData(), 0600), 0);
    CMessageStatuses statuses;
    // The message.states error has no reason after the path; the transmit.info one ends with "not
    // a regular file".
    QCOMPARE(statuses.load(dir),
             QStringLiteral("Не удалось открыть файл для чтения %1").arg(dir.absoluteFilePath(QStringLiteral("message.states"))));
    CTransmitInfo info;
    QCOMPARE(info.load(dir), QStringLiteral("Не удалось открыть файл с информацией о передаче сообщения для чтения %1 - "
                                            "not a regular file")
                                 .arg(dir.absoluteFilePath(QStringLiteral("transmit.info"))));
}

void TestMessageStatuses::transmitFixture_data()
{
    QTest::addColumn<int>("version");
    // Versions 3 and 4 both load; version 3 has no lines.
    QTest::newRow("version 4") << 4;
    QTest::newRow("version 3, no lines") << 3;
}

void TestMessageStatuses::transmitFixture()
{
    QFETCH(int, version);
    const QString dir = messageDir(QStringLiteral("transmit%1").arg(version));
    QVERIFY(QDir().mkpath(dir));
    QVERIFY(writeFile(dir + QStringLiteral("/transmit.info"), qCompress(transmitContent(version))));
    CTransmitInfo info;
    // A stale entry that the load must drop.
    info.addInfo(QStringLiteral("old"), 0, 0);
    QCOMPARE(info.load(QDir(dir)), QString());
    QCOMPARE(info.messageId, QStringLiteral("id-2"));
    // Read from the flag byte 1.
    QVERIFY(info.paused);
    // The time comes back as a local time.
    QCOMPARE(info.dateTime, QDateTime(QDate(2024, 3, 3), QTime(8, 0), Qt::LocalTime));
    QCOMPARE(info.lines, version == 4 ? QStringList({QStringLiteral("строка 1"), QStringLiteral("строка 2")})
                                      : QStringList());
    QCOMPARE(info.entries.size(), 2);
    QCOMPARE(info.entries.at(1).nameKey, QStringLiteral("узел2"));
    QCOMPARE(info.entries.at(1).value, -3);
    QCOMPARE(info.entries.at(1).done, 0);
    // entry() gives null for an unknown key, and the stale "old" is gone.
    QVERIFY(!info.entry(QStringLiteral("old")));
    QCOMPARE(info.entry(QStringLiteral("штаб"))->value, 7);
    QCOMPARE(info.entry(QStringLiteral("штаб"))->done, 1);
    // Loading computes the flag; with these two entries it is false.
    QVERIFY(!info.transmitted);
}

void TestMessageStatuses::transmitWriterMatchesFixture()
{
    CTransmitInfo info;
    info.messageId = QStringLiteral("id-2");
    info.paused = true;
    info.dateTime = QDateTime(QDate(2024, 3, 3), QTime(8, 0), Qt::LocalTime);
    info.lines = QStringList{QStringLiteral("строка 1"), QStringLiteral("строка 2")};
    info.addInfo(QStringLiteral("штаб"), 7, 1);
    info.addInfo(QStringLiteral("узел2"), -3, 0);
    // The writer must reproduce the version 4 fixture byte for byte.
    QCOMPARE(info.toFileData(), qCompress(transmitContent()));

    // A version 3 file is written back as version 4 with no lines.
    CTransmitInfo old;
    QCOMPARE(old.fromFileData(qCompress(transmitContent(3)), QStringLiteral("f")), QString());
    QByteArray expected = transmitContent(3);
    // The version field is rewritten to 4.
    expected.replace(0, 4, i32(4));
    // The entry count followed by the first key marks where the entries begin.
    const int entriesAt = expected.indexOf(i32(2) + str(QStringLiteral("штаб")));
    // An empty lines count goes just before them.
    expected.insert(entriesAt, i32(0));
    QCOMPARE(old.toFileData(), qCompress(expected));
}

void TestMessageStatuses::transmitFromMessage()
{
    CNirtaMessage message;
    message.id = QStringLiteral("id-5");
    message.receivers = {MessageAbonent(QStringLiteral("Штаб")), MessageAbonent(QStringLiteral("Узел 2"))};
    // A null time is passed in and kept as is.
    const CTransmitInfo info(message, QDateTime());
    QCOMPARE(info.messageId, QStringLiteral("id-5"));
    QVERIFY(!info.paused);
    QVERIFY(!info.transmitted);
    QVERIFY(info.dateTime.isNull());
    QVERIFY(info.lines.isEmpty());
    QCOMPARE(info.entries.size(), 2);
    // Entries follow the receivers' order and use their name keys: "Штаб" becomes "штаб" and "Узел
    // 2" becomes "узел2".
    QCOMPARE(info.entries.at(0).nameKey, QStringLiteral("штаб"));
    QCOMPARE(info.entries.at(1).nameKey, QStringLiteral("узел2"));
    for (const CTransmitInfo::Entry &e : info.entries) {
        QCOMPARE(e.value, 0);
        QCOMPARE(e.done, 0);
    }

    const QDir dir(messageDir(QStringLiteral("transmitRoundTrip")));
    // Saves into a directory that has not been created.
    QCOMPARE(info.save(dir), QString());
    CTransmitInfo back;
    QCOMPARE(back.load(dir), QString());
    // Compared through the bytes they write.
    QCOMPARE(back.toFileData(), info.toFileData());
}

void TestMessageStatuses::transmitted()
{
    CTransmitInfo info;
    // With no entries, updateTransmited sets the flag.
    info.updateTransmited();
    QVERIFY(info.transmitted); // no receivers: nothing left to hand over
    info.addInfo(QStringLiteral("a"), 0, 1);
    QVERIFY(info.transmitted);
    // addInfo recomputes the flag: a with 0 and 1 leaves it set, b with 5 and 0 clears it.
    info.addInfo(QStringLiteral("b"), 5, 0);
    QVERIFY(!info.transmitted);
    // Changing an entry directly does not recompute the flag; only the updateTransmited call below
    // does.
    info.entries[1].done = -1;
    QVERIFY(!info.transmitted);
    info.updateTransmited();
    QVERIFY(info.transmitted);

    CTransmitInfo loaded;
    // Version 4, id x, not paused, a null time, zero lines and zero entries; loading computes the
    // flag, and with no entries it is set.
    QCOMPARE(loaded.fromFileData(qCompress(i32(4) + str(QStringLiteral("x")) + i8(0) + nullDateTime() + i32(0) + i32(0)),
                                 QStringLiteral("f")),
             QString());
    QVERIFY(loaded.transmitted);
}

void TestMessageStatuses::transmitErrors_data()
{
    QTest::addColumn<bool>("makeDir");
    QTest::addColumn<bool>("makeFile");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("error"); // %D the directory, %F the file

    const QString corrupt = QStringLiteral("Файл с информацией о передаче сообщения поврежден %F");
    // The found version goes in through arg; %F is replaced with the path later.
    const QString versionText = QStringLiteral("Не удалось прочесть файл с информацией о передаче сообщения %F из-за "
                                               "разности версий - %1 отличается от ожидаемой 4");
    // Unlike message.info's, this message names the directory.
    QTest::newRow("no directory") << false << false << QByteArray() << "Не удалось зайти в каталог сообщения %D";
    QTest::newRow("no file") << true << false << QByteArray()
                             << "Файл с информацией о передаче сообщения не существует";
    QTest::newRow("empty") << true << true << QByteArray() << "Файл с информацией о передаче сообщения пуст";
    QTest::newRow("not a frame") << true << true << QByteArray("xyz.")
                                 << "Не удалось расшифровать файл с информацией о передаче сообщения";
    QTest::newRow("announces 2 GB") << true << true << (i32(0x7ffffff0) + qCompress(transmitContent()).mid(4))
                                    << "Не удалось расшифровать файл с информацией о передаче сообщения";
    // Versions 2 and 5 are refused; 3 and 4 load, as transmitFixture shows.
    QTest::newRow("version 2") << true << true << qCompress(transmitContent(2)) << versionText.arg(2);
    QTest::newRow("version 5") << true << true << qCompress(transmitContent(5)) << versionText.arg(5);
    QTest::newRow("truncated") << true << true << qCompress(transmitContent().chopped(2)) << corrupt;
    // A line count far beyond the data that follows.
    QTest::newRow("2 G lines") << true << true
                               << qCompress(i32(4) + str(QStringLiteral("x")) + i8(0) + nullDateTime() + i32(2000000000)
                                            + QByteArray(50, 'l'))
                               << corrupt;
    // An entry count far beyond the data that follows.
    QTest::newRow("2 G entries") << true << true
                                 << qCompress(i32(4) + str(QStringLiteral("x")) + i8(0) + nullDateTime() + i32(0)
                                              + i32(2000000000) + QByteArray(50, 'e'))
                                 << corrupt;
    // Version 3 has no lines count, so -2 is read as the entry count.
    QTest::newRow("negative entries") << true << true
                                      << qCompress(i32(3) + str(QStringLiteral("x")) + i8(0) + nullDateTime() + i32(-2))
                                      << corrupt;
}

void TestMessageStatuses::transmitErrors()
{
    QFETCH(bool, makeDir);
    QFETCH(bool, makeFile);
    QFETCH(QByteArray, file);
    QFETCH(QString, error);
    const QString dir = messageDir(QStringLiteral("transmitErrors/") + QString::fromLatin1(QTest::currentDataTag()));
    const QString path = QDir(dir).absoluteFilePath(QStringLiteral("transmit.info"));
    if (makeDir)
        QVERIFY(QDir().mkpath(dir));
    if (makeFile)
        QVERIFY(writeFile(path, file));
    CTransmitInfo info;
    info.messageId = QStringLiteral("stale");
    // A stale entry that must not survive even a failed load.
    info.addInfo(QStringLiteral("stale"), 1, 1);
    // The placeholders are filled with the absolute directory and file paths before the
    // comparison.
    error.replace(QStringLiteral("%D"), QDir(dir).absolutePath()).replace(QStringLiteral("%F"), path);
    QCOMPARE(info.load(QDir(dir)), error);
    // Every load, failed or not, clears the previous entries.
    QVERIFY(!info.entry(QStringLiteral("stale")));
}

void TestMessageStatuses::transmitEveryTruncationIsAnError()
{
    const QByteArray content = transmitContent();
    const QByteArray file = qCompress(content);
    // Each strict prefix of the compressed file, from zero bytes up, must give some error.
    for (int n = 0; n < file.size(); ++n) {
        CTransmitInfo info;
        QVERIFY(!info.fromFileData(file.left(n), QStringLiteral("f")).isEmpty());
    }
    // Each content prefix, recompressed into a sound frame, gives exactly the corrupt message
    // naming f.
    for (int n = 1; n < content.size(); ++n) {
        CTransmitInfo info;
        QCOMPARE(info.fromFileData(qCompress(content.left(n)), QStringLiteral("f")),
                 QStringLiteral("Файл с информацией о передаче сообщения поврежден f"));
    }
}

QTEST_GUILESS_MAIN(TestMessageStatuses)
#include "tst_messagestatuses.moc"
