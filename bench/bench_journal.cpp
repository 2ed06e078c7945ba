// A journal of many rows: the cost of one status update (by message id) and of a 30-day
// statistics query, with and without the indexes, on the same data in the same run.
#include "core/global.h"
#include "journals/journalstatements.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>
#include <cstdio>

namespace {

// Prints the failing statement with the driver's error to stderr.
bool exec(QSqlDatabase &db, const QString &sql)
{
    QSqlQuery q(db);
    if (!q.exec(sql)) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(sql), qPrintable(q.lastError().text()));
        return false;
    }
    return true;
}

// All inserts share one transaction, so the rows are committed once rather than row by row.
void fill(QSqlDatabase &db, int rows)
{
    const QDateTime start = QDateTime::currentDateTime().addDays(-365);
    db.transaction();
    QSqlQuery q(db);
    q.prepare(QStringLiteral("INSERT INTO outputMessages (messageId, receiverFiltered, dtCreated, title, sender, receiver, "
                             "statuses, statusesLast, attaches, attachesCount, messageSize, priority, deadline) VALUES (?, ?, ?, "
                             "?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    for (int i = 0; i < rows; ++i) {
        // messageId is i/2, padded to 25 digits, so each id appears on two rows (i = 0 and 1 share
        // id 0).
        q.addBindValue(QStringLiteral("%1").arg(i / 2, 25, 10, QLatin1Char('0')));
        q.addBindValue(QStringLiteral("узел%1").arg(i % 50));
        // Creation times are spread evenly over the past year. The qint64 cast keeps i ×
        // 31,536,000 from overflowing an int for large row counts.
        q.addBindValue(start.addSecs(qint64(i) * 365 * 86400 / rows));
        q.addBindValue(QStringLiteral("Сообщение %1").arg(i));
        q.addBindValue(QStringLiteral("я"));
        q.addBindValue(QStringLiteral("Узел %1").arg(i % 50));
        q.addBindValue(QStringLiteral("01.01.2026 00:00:00\tСоздано\toperator"));
        q.addBindValue(QStringLiteral("Создано"));
        q.addBindValue(QString());
        q.addBindValue(0);
        q.addBindValue(1000 + i % 5000);
        q.addBindValue(1);
        q.addBindValue(QVariant());
        q.exec();
    }
    db.commit();
}

void measure(QSqlDatabase &db, int rows, const char *label)
{
    // A fixed seed makes both runs update the same ids in the same order.
    QRandomGenerator random(7);
    const int updates = 200;
    QElapsedTimer timer;
    timer.start();
    db.transaction();
    for (int i = 0; i < updates; ++i) {
        // Bounded by rows/2, so every chosen id exists in the table.
        const QString id = QStringLiteral("%1").arg(random.bounded(rows / 2), 25, 10, QLatin1Char('0'));
        Journals::journalMessageStatus(db, QStringLiteral("outputMessages"), id, QStringLiteral("Доставлено"), QString(),
                                       QStringLiteral("operator"), QDateTime::currentDateTime());
    }
    db.commit();
    const double updateUs = double(timer.nsecsElapsed()) / updates / 1000.0;

    const int queries = 20;
    timer.start();
    qint64 count = 0;
    // Each query takes a 30-day window one day further back. With rows spread over a year, each
    // window holds roughly 30/365 of them.
    for (int i = 0; i < queries; ++i) {
        QSqlQuery q(db);
        q.prepare(QStringLiteral("SELECT COUNT(id), SUM(messageSize) FROM outputMessages WHERE dtCreated >= :dateFrom AND "
                                 "dtCreated <= :dateTo"));
        q.bindValue(QStringLiteral(":dateFrom"), QDateTime::currentDateTime().addDays(-30 - i));
        q.bindValue(QStringLiteral(":dateTo"), QDateTime::currentDateTime().addDays(-i));
        q.exec();
        if (q.next())
            count += q.value(0).toLongLong();
    }
    const double queryMs = double(timer.nsecsElapsed()) / queries / 1e6;
    std::printf("%-18s status update %10.1f us   30-day statistics %9.2f ms  (%lld rows counted)\n", label, updateUs, queryMs,
                static_cast<long long>(count / queries));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));
    const int rows = quick ? 20000 : 1000000;
    QTemporaryDir dir;
    // A named connection, so the database is opened apart from Qt's default connection.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench"));
    db.setDatabaseName(dir.filePath(QStringLiteral("journals_2.2.db")));
    if (!db.open())
        return 1;
    // A failed schema statement ends the run with exit code 1.
    for (const QString &statement : Journals::schemaStatements()) {
        if (!exec(db, statement))
            return 1;
    }
    QElapsedTimer timer;
    timer.start();
    fill(db, rows);
    std::printf("bench_journal (%s): %d outputMessages rows written in %.1f s\n", quick ? "quick" : "full", rows,
                double(timer.elapsed()) / 1000.0);
    measure(db, rows, "without indexes");
    timer.start();
    // The indexes are added only after the first measurement, so the same rows are timed without
    // and then with them. A failed index statement is only printed.
    for (const QString &statement : Journals::indexStatements())
        exec(db, statement);
    std::printf("indexes built in %.1f s\n", double(timer.elapsed()) / 1000.0);
    measure(db, rows, "with indexes");
    db.close();
    return 0;
}
