// The journals page's statistics and print preview on large journals: the statistics tree
// over a million rows (beside the bare COUNT/SUM over the same rows, the floor any grouping
// stands on), and rendering a hundred preview pages in the background.
#include "core/global.h"
#include "journals/cjournalsmanager.h"
#include "journals/journalstatements.h"
#include "journalsprint/cprintingpreviewdialog.h"
#include "journalsprint/cstatisticsmodel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

namespace {

// Fills a throw-away journal database with generated rows spread over three message tables. It
// then times the bare per-table COUNT/SUM over the period against CStatisticsModel's load and
// update for several grouping trees. Last, it times CPrintingPreviewDialog rendering a generated
// table until the dialog signals renderingFinished. periodFrom and periodTo bound every query and
// model call, and fill puts part of its rows outside them so the date filters have rows to
// exclude. main must point the application directory at the temporary installation before either
// measurement runs.
const QDate periodFrom(2026, 11, 1);
const QDate periodTo(2026, 11, 30);

bool fill(QSqlDatabase &db, int rows)
{
    // start lies seven days before periodFrom, and the period runs 30 of the 45 days, so about two
    // thirds of the rows fall inside it: roughly 666,667 of 1,000,000.
    const QDateTime start(QDate(2026, 10, 25), QTime(0, 0));
    const qint64 span = qint64(45) * 86400; // a month and a half: some rows fall outside the period
    // All inserts run in one transaction, and its commit result is what fill returns.
    db.transaction();
    // Each statement is prepared once and re-bound for every row; the literal columns are fixed in
    // the SQL text.
    QSqlQuery input(db), output(db), transit(db);
    input.prepare(QStringLiteral("INSERT INTO inputMessages (messageId, dtCreated, dtReceived, title, sender, receivers, "
                                 "statuses, statusesLast, attaches, attachesCount, messageSize, priority, deadline) "
                                 "VALUES (?, ?, ?, 'Сообщение', ?, 'Мы', 's', 'Создано', '', 0, ?, 1, NULL)"));
    output.prepare(QStringLiteral("INSERT INTO outputMessages (messageId, receiverFiltered, dtCreated, title, sender, "
                                  "receiver, statuses, statusesLast, attaches, attachesCount, messageSize, priority, "
                                  "deadline) VALUES (?, ?, ?, 'Сообщение', 'Мы', ?, 's', 'Создано', '', 0, ?, 1, NULL)"));
    transit.prepare(QStringLiteral("INSERT INTO transitMessages (messageId, receiverFiltered, dtCreated, dtReceived, "
                                   "title, sender, receiver, statuses, statusesLast, attaches, attachesCount, messageSize, "
                                   "priority, deadline) VALUES (?, ?, ?, ?, 'Сообщение', ?, ?, 's', 'Создано', '', 0, ?, "
                                   "1, NULL)"));
    for (int i = 0; i < rows; ++i) {
        // Multiplying in 64 bits before dividing spreads the rows evenly. For i = 500,000 of
        // 1,000,000 this gives 3,888,000 * 500,000 / 1,000,000 = 1,944,000 s, which is 22.5 days
        // after start. The last row stays just below start + span.
        const QDateTime when = start.addSecs(qint64(i) * span / rows);
        const QString id = QString::number(i);
        // Fifty abonent names cycle with i, so every grouping by abonent has 50 branches at most.
        const QString abonent = QStringLiteral("Узел %1").arg(i % 50);
        // Sizes cycle through 1000..5999.
        const qint64 size = 1000 + i % 5000;
        bool ok = false;
        // i % 3 sends the rows in turn to the input, output and transit tables, so each gets about
        // a third. For example, 20,000 rows split 6,667 / 6,667 / 6,666.
        switch (i % 3) {
        case 0:
            input.addBindValue(id);
            // The creation time is one minute before the receipt time, which is the column the
            // period filters on.
            input.addBindValue(when.addSecs(-60));
            input.addBindValue(when);
            input.addBindValue(abonent);
            input.addBindValue(size);
            ok = input.exec();
            break;
        case 1:
            output.addBindValue(id);
            // receiverFiltered holds the lower-cased abonent name.
            output.addBindValue(abonent.toLower());
            output.addBindValue(when);
            output.addBindValue(abonent);
            output.addBindValue(size);
            ok = output.exec();
            break;
        default:
            transit.addBindValue(id);
            transit.addBindValue(abonent.toLower());
            transit.addBindValue(when.addSecs(-60));
            transit.addBindValue(when);
            transit.addBindValue(abonent);
            // The receiver is offset by seven nodes, so it always differs from the sender. For i =
            // 45 the sender is node 45 and the receiver node 2.
            transit.addBindValue(QStringLiteral("Узел %1").arg((i + 7) % 50));
            transit.addBindValue(size);
            ok = transit.exec();
            break;
        }
        // The first failed insert ends fill with false, and the transaction is left without a
        // commit.
        if (!ok) {
            std::fprintf(stderr, "insert failed\n");
            return false;
        }
    }
    return db.commit();
}

// Sums the COUNT of the three per-table queries into *counted and returns the elapsed
// milliseconds, with the prepare steps included in the time.
double bareQueriesMs(QSqlDatabase &db, qint64 *counted)
{
    QElapsedTimer timer;
    timer.start();
    *counted = 0;
    // Input and transit rows are filtered by dtReceived, output rows by dtCreated.
    const QList<QPair<QString, QString>> tables{{QStringLiteral("inputMessages"), QStringLiteral("dtReceived")},
                                                {QStringLiteral("outputMessages"), QStringLiteral("dtCreated")},
                                                {QStringLiteral("transitMessages"), QStringLiteral("dtReceived")}};
    for (const auto &table : tables) {
        QSqlQuery q(db);
        q.prepare(QStringLiteral("SELECT COUNT(id), SUM(messageSize) FROM %1 WHERE %2 >= :dateFrom AND %2 <= :dateTo")
                      .arg(table.first, table.second));
        q.bindValue(QStringLiteral(":dateFrom"), QDateTime(periodFrom, QTime(0, 0)));
        // dateTo is the last second of the last day, so that whole day is included.
        q.bindValue(QStringLiteral(":dateTo"), QDateTime(periodTo, QTime(23, 59, 59)));
        // A query that fails or returns no row adds nothing to *counted.
        if (q.exec() && q.next())
            *counted += q.value(0).toLongLong();
    }
    return double(timer.nsecsElapsed()) / 1e6;
}

void statistics(int rows, const QString &dir)
{
    // The connection is registered under the journals manager's connection name for index 0.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), CJournalsManager::connectionName(0));
    db.setDatabaseName(dir + QStringLiteral("/journals_2.2.db"));
    // createJournalSchema returns an error text, which is empty on success.
    if (!db.open() || !Journals::createJournalSchema(db, 0).isEmpty()) {
        std::fprintf(stderr, "cannot create the journal\n");
        return;
    }
    QElapsedTimer timer;
    timer.start();
    // A failed fill has already printed its own line, so the function just stops.
    if (!fill(db, rows))
        return;
    std::printf("statistics: %d rows written in %.1f s\n", rows, double(timer.elapsed()) / 1000.0);

    qint64 counted = 0;
    const double bare = bareQueriesMs(db, &counted);
    std::printf("  bare COUNT/SUM of the three tables       %9.1f ms  (%lld rows in the period)\n", bare,
                static_cast<long long>(counted));
    // Each case is a grouping tree of up to three levels; None in a level leaves it and the levels
    // after it unused.
    const struct
    {
        const char *label;
        CStatisticsModel::Type t0, t1, t2;
    } cases[] = {
        {"tree: none", CStatisticsModel::None, CStatisticsModel::None, CStatisticsModel::None},
        {"tree: category, secrecy", CStatisticsModel::Category, CStatisticsModel::Secrecy, CStatisticsModel::None},
        {"tree: category, secrecy, abonent", CStatisticsModel::Category, CStatisticsModel::Secrecy,
         CStatisticsModel::Abonent},
        {"tree: abonent, category", CStatisticsModel::Abonent, CStatisticsModel::Category, CStatisticsModel::None},
    };
    for (const auto &c : cases) {
        // A fresh model for each case keeps the tree of an earlier case from carrying over.
        CStatisticsModel model;
        timer.start();
        // load builds the tree for the grouping, and update is then timed on its own over the same
        // period.
        const QString error = model.load(periodFrom, periodTo, c.t0, c.t1, c.t2);
        const double loadMs = double(timer.nsecsElapsed()) / 1e6;
        timer.start();
        model.update(periodFrom, periodTo);
        const double updateMs = double(timer.nsecsElapsed()) / 1e6;
        // The root count is printed beside the bare count above, and any error text from load is
        // appended.
        std::printf("  %-38s load %9.1f ms, update %9.1f ms  (root: %d)%s\n", c.label, loadMs, updateMs,
                    model.root()->count, error.isEmpty() ? "" : qPrintable(QStringLiteral("  ") + error));
    }
    db.close();
}

void rendering(int wantedPages)
{
    // The five columns match the five entries of columnWidths below.
    QStandardItemModel model(0, 5);
    model.setHorizontalHeaderLabels({QStringLiteral("Дата/Время создания"), QStringLiteral("Заголовок"),
                                     QStringLiteral("Отправитель"), QStringLiteral("Получатель"), QStringLiteral("Статус")});
    // About 25 rows of two lines a page with the default settings; more rows than needed,
    // the count printed is what was rendered.
    const int rows = wantedPages * 25;
    // 25 rows a page means, for example, 100 pages ask for 2,500 rows.
    for (int i = 0; i < rows; ++i) {
        model.appendRow({new QStandardItem(QStringLiteral("01.11.2026 09:30:00")),
                         new QStandardItem(QStringLiteral("Донесение номер %1 о ходе переподготовки личного состава "
                                                          "подразделения и о результатах проверки")
                                               .arg(i)),
                         new QStandardItem(QStringLiteral("Узел %1").arg(i % 50)),
                         new QStandardItem(QStringLiteral("Центр")), new QStandardItem(QStringLiteral("Доставлено"))});
    }
    PrintingSource source;
    source.model = &model;
    source.kind = JournalKind::Output;
    source.columnWidths = {130, 400, 120, 120, 100};
    QElapsedTimer timer;
    // The timer starts before the dialog is constructed, so its setup is counted too.
    timer.start();
    CPrintingPreviewDialog dialog(source);
    QEventLoop loop;
    int pages = 0;
    QString error;
    // The lambda keeps the page count and error text and ends the wait.
    QObject::connect(&dialog, &CPrintingPreviewDialog::renderingFinished, &loop, [&](int p, const QString &e) {
        pages = p;
        error = e;
        loop.quit();
    });
    // The wait is capped at 600,000 ms, ten minutes. If the cap fires, pages stays 0 and the
    // per-page figure prints 0.0.
    QTimer::singleShot(600000, &loop, &QEventLoop::quit);
    loop.exec();
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    std::printf("rendering: %d rows, %d pages in %.1f ms (%.1f ms a page)%s\n", rows, pages, ms,
                pages ? ms / pages : 0.0, error.isEmpty() ? "" : qPrintable(QStringLiteral("  ") + error));
}

} // namespace

int main(int argc, char *argv[])
{
    // QApplication rather than QCoreApplication, since the preview dialog is a widget.
    QApplication app(argc, argv);
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));
    QTemporaryDir dir;
    // A throw-away installation, so that the preview renders into its data directory.
    QDir(dir.path()).mkpath(QStringLiteral("bin"));
    // One data directory is made for each secrecy level.
    for (int level = 0; level < Global::secrecyLevelsCount; ++level)
        QDir(dir.path()).mkpath(QStringLiteral("data/%1").arg(level));
    Global::setAppDirForTesting(dir.filePath(QStringLiteral("bin")));
    std::printf("bench_journalsprint (%s)\n", quick ? "quick" : "full");
    // The quick run uses 20,000 rows and 5 pages, the full run 1,000,000 rows and 100 pages.
    statistics(quick ? 20000 : 1000000, dir.path());
    rendering(quick ? 5 : 100);
    return 0;
}
