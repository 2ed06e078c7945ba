// message.states: the input as a whole file and as the content inside a qCompress frame.
// Histories read cleanly must write a file that reads back into the same histories (the
// receivers' order in the file follows a hash and may change).
#include "fuzz/fuzzsupport.h"
#include "messages/cmessagestatuses.h"

#include <algorithm>

namespace {

QStringList describe(const CMessageStatuses &statuses)
{
    QStringList lines{statuses.messageId};
    QStringList keys = statuses.keys();
    std::sort(keys.begin(), keys.end());
    for (const QString &key : keys) {
        lines << QStringLiteral("key ") + key;
        for (const CMessageStatusModel::Row &row : statuses.model(key)->rows())
            lines << QStringLiteral("%1 %2 %3 %4")
                         .arg(row.dateTimeUtc.toMSecsSinceEpoch())
                         .arg(row.status)
                         .arg(row.comment, row.displayText);
    }
    return lines;
}

} // namespace

QList<QByteArray> fuzzSeeds()
{
    CMessageStatuses statuses;
    statuses.messageId = QStringLiteral("1230504032405150000000042");
    CMessageStatusModel *a = statuses.addModel(QStringLiteral("штаб"));
    a->addStatus(QDateTime(QDate(2024, 3, 1), QTime(10, 0), Qt::UTC), CMessageStatusModel::Created);
    a->addStatus(QDateTime(QDate(2024, 3, 2), QTime(11, 5), Qt::UTC), CMessageStatusModel::Delivered,
                 QStringLiteral("канал 2"));
    statuses.addModel(QString())->addStatus(QDateTime(QDate(2024, 3, 3), QTime(1, 2), Qt::UTC),
                                            CMessageStatusModel::Viewed);
    statuses.addModel(QStringLiteral("пусто"));
    return {qUncompress(statuses.toFileData()), qUncompress(CMessageStatuses().toFileData()), statuses.toFileData()};
}

void fuzzOne(const QByteArray &input)
{
    for (const QByteArray &file : {input, qCompress(input)}) {
        CMessageStatuses statuses;
        if (!statuses.fromFileData(file).isEmpty()) {
            if (!statuses.isEmpty())
                fuzzFailure("a failed load left histories behind");
            continue;
        }
        CMessageStatuses again;
        if (!again.fromFileData(statuses.toFileData()).isEmpty())
            fuzzFailure("histories' own file does not read back");
        if (describe(again) != describe(statuses))
            fuzzFailure("histories' own file reads back different");
    }
}
