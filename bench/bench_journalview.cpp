// One month of the incoming journal (85,000 rows) loaded into the journal model, its
// sorting proxy and a shown table view, beside the bare query that reads the same rows,
// in the same run. Goal: the view costs at most 1.5 times the query.
#include "journals/journalstatements.h"
#include "journalsui/cjournalfilter.h"
#include "journalsui/cjournalmessagesmodel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTableView>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>

namespace {

// Builds one month of generated incoming-journal rows in a temporary SQLite file and times two
// readers over that month. The first is a bare forward-only query that converts every column of
// every row. The second is CJournalInputMessagesModel loaded behind a sorting
// CJournalInputMessagesFilter in a shown QTableView, up to its first paint. monthFirst and
// monthLast bound both readers. main keeps the best time of each over several runs, refuses to
// report if the two row counts disagree, and prints their ratio against the goal.
const QDate monthFirst(2026, 11, 1);
const QDate monthLast(2026, 11, 30);

bool fill(QSqlDatabase &db, int rows)
{
    // All inserts run in one transaction, and its commit result is returned.
    db.transaction();
    QSqlQuery q(db);
    q.prepare(QStringLiteral(
        "INSERT INTO inputMessages (messageId, dtCreated, dtReceived, title, sender, receivers, statuses, statusesLast, "
        "attaches, attachesCount, messageSize, priority, deadline) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    const QDateTime start(monthFirst, QTime(0, 0));
    // A 30-day month gives a span of 30 * 86400 = 2,592,000 s.
    const qint64 span = qint64(monthFirst.daysTo(monthLast) + 1) * 86400;
    for (int i = 0; i < rows; ++i) {
        // The last rows are received after the month has ended: outside the period.
        const QDateTime created = start.addSecs(span * i / rows);
        // The id is zero-padded to 25 digits: i = 42 gives 23 zeros followed by 42.
        q.addBindValue(QStringLiteral("%1").arg(i, 25, 10, QLatin1Char('0')));
        q.addBindValue(created);
        q.addBindValue(created.addSecs(40));
        q.addBindValue(QStringLiteral("Донесение о ходе работ № %1").arg(i));
        q.addBindValue(QStringLiteral("Узел %1").arg(i % 50));
        q.addBindValue(QStringLiteral("Центр; Узел %1").arg(i % 7));
        // The statuses text holds three tab-separated lines of time, status and user.
        q.addBindValue(QStringLiteral("01.11.2026 00:00:00\tСоздано\t \n01.11.2026 00:00:40\tДоставлено\t \n"
                                      "01.11.2026 00:05:00\tПросмотрено\toperator"));
        q.addBindValue(QStringLiteral("Просмотрено"));
        q.addBindValue(QStringLiteral("отчёт.pdf\t1.5 КБайт\t0123456789abcdef0123456789abcdef\n"));
        q.addBindValue(1);
        // Sizes cycle through 2048..102047. Priority cycles 0, 1, 2, and the deadline is bound as
        // null.
        q.addBindValue(2048 + i % 100000);
        q.addBindValue(i % 3);
        q.addBindValue(QVariant());
        // The first failed insert prints the driver's error text and ends fill with false.
        if (!q.exec()) {
            std::fprintf(stderr, "insert: %s\n", qPrintable(q.lastError().text()));
            return false;
        }
    }
    return db.commit();
}

// The same statement and values the model runs, every column read.
double bareQuery(QSqlDatabase &db, int *rows)
{
    QElapsedTimer timer;
    timer.start();
    QSqlQuery q(db);
    // Forward-only, so rows already read are not kept for going back.
    q.setForwardOnly(true);
    q.prepare(QStringLiteral(
        "SELECT messageId, dtCreated, title, sender, receivers, statuses, statusesLast, attaches, attachesCount, "
        "messageSize, priority, deadline, id, dtReceived FROM inputMessages WHERE (  (dtCreated >= :dateFrom AND "
        "dtReceived <= :dateTo)  OR  (dtReceived >= :dateFrom AND dtReceived <= :dateTo) ) AND id > :id"));
    q.bindValue(QStringLiteral(":dateFrom"), QDateTime(monthFirst, QTime(0, 0)));
    // dateTo is the last millisecond of the month.
    q.bindValue(QStringLiteral(":dateTo"), QDateTime(monthLast, QTime(23, 59, 59, 999)));
    // id > -1 lets every id through.
    q.bindValue(QStringLiteral(":id"), -1);
    q.exec();
    qint64 sink = 0;
    int count = 0;
    while (q.next()) {
        // All 14 columns are converted to strings and their lengths summed, so every value is
        // really read.
        for (int column = 0; column < 14; ++column)
            sink += q.value(column).toString().size();
        ++count;
    }
    *rows = count;
    // sink is tested after the loop, so the summed conversions have an observable use.
    if (sink == 42)
        std::puts("");
    // Milliseconds, with prepare, exec and the full read included.
    return timer.nsecsElapsed() / 1e6;
}

double modelAndView(int *rows)
{
    // Model, filter and view are made fresh on each call, and the view is shown before the timer
    // starts.
    CJournalInputMessagesModel model;
    CJournalInputMessagesFilter filter;
    filter.setSourceModel(&model);
    QTableView view;
    view.setModel(&filter);
    view.setSortingEnabled(true);
    view.sortByColumn(0, Qt::DescendingOrder);
    view.resize(1200, 700);
    view.show();
    // Processing events here lets the window's first show and layout finish outside the timed
    // part.
    QApplication::processEvents();

    QElapsedTimer timer;
    timer.start();
    const QString error = model.load(monthFirst, monthLast, true, false, false, false, false);
    QApplication::processEvents(); // the view lays out and paints its first screen
    const double ms = timer.nsecsElapsed() / 1e6;
    if (!error.isEmpty())
        std::fprintf(stderr, "load: %s\n", qPrintable(error));
    *rows = filter.rowCount();
    return ms;
}

} // namespace

int main(int argc, char **argv)
{
    // The offscreen platform is used unless one is already set in the environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Only argv[1] is checked for --quick.
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const int rows = quick ? 5000 : 85000;
    const int runs = quick ? 1 : 3;

    QTemporaryDir dir;
    double bestQuery = 0, bestView = 0;
    {
        // The connection named journals_0 stays open over all the runs.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("journals_0"));
        db.setDatabaseName(dir.filePath(QStringLiteral("journals_2.2.db")));
        if (!db.open() || !Journals::createJournalSchema(db, 0).isEmpty() || !fill(db, rows)) {
            std::fprintf(stderr, "cannot prepare the journal\n");
            return 1;
        }
        int queryRows = 0, viewRows = 0;
        for (int run = 0; run < runs; ++run) {
            const double query = bareQuery(db, &queryRows);
            const double view = modelAndView(&viewRows);
            // Each figure keeps the lowest time seen over the runs.
            bestQuery = run == 0 ? query : qMin(bestQuery, query);
            bestView = run == 0 ? view : qMin(bestView, view);
        }
        // The counts must match each other and cover at least half the generated rows, or the
        // timings are not printed.
        if (queryRows != viewRows || queryRows < rows / 2) {
            std::fprintf(stderr, "rows: query %d, view %d of %d\n", queryRows, viewRows, rows);
            return 1;
        }
        db.close();
    }
    // removeDatabase comes after the block, once the db handle has been destroyed.
    QSqlDatabase::removeDatabase(QStringLiteral("journals_0"));
    std::printf("journal view, %d rows of one month (best of %d)\n", rows, runs);
    std::printf("  bare query:          %8.1f ms\n", bestQuery);
    std::printf("  model+filter+view:   %8.1f ms\n", bestView);
    // The ratio is the view's best time over the query's best time.
    std::printf("  ratio:               %8.2f (goal <= 1.50)\n", bestView / bestQuery);
    return 0;
}
