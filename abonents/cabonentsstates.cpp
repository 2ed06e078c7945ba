#include "abonents/cabonentsstates.h"

#include "core/conffileio.h"
#include "core/global.h"
#include "core/log.h"
#include "formats/datastream.h"

#include <QDataStream>
#include <algorithm>

namespace {
const QString category = QStringLiteral("CAbonentsStates");

// The smallest record the stream can hold: an empty key (its length) and two date-times
// (a day number, a time and a time spec each).
constexpr int minRecordSize = 4 + 2 * (8 + 4 + 1);
} // namespace

bool CAbonentsStates::readPayload(const QByteArray &payload, QHash<QString, Record> *records)
{
    QDataStream in(payload);
    Global::pinStream(in);
    qint32 count = 0;
    in >> count;
    if (!ConfFile::checkCount(in, count, minRecordSize))
        return false;
    QHash<QString, Record> read;
    for (qint32 i = 0; i < count; ++i) {
        Record record;
        in >> record.nameKey >> record.lastAnswer >> record.lastQuery;
        if (in.status() != QDataStream::Ok)
            return false;
        // The daemon writes UTC; any other zone (an unknown one is an invalid time that Qt
        // cannot even write back) is taken as the same moment in UTC, or as no time.
        for (QDateTime *time : {&record.lastAnswer, &record.lastQuery})
            *time = time->isValid() ? time->toUTC() : QDateTime();
        read.insert(record.nameKey, record);
    }
    *records = read;
    return true;
}

QByteArray CAbonentsStates::payload(const QHash<QString, Record> &records)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    Global::pinStream(out);
    // Sorted, so that the same states always give the same bytes.
    QStringList keys = records.keys();
    std::sort(keys.begin(), keys.end());
    out << qint32(keys.size());
    for (const QString &key : qAsConst(keys)) {
        const Record &record = records[key];
        out << key << record.lastAnswer << record.lastQuery;
    }
    return bytes;
}

QString CAbonentsStates::loadData(const QString &path)
{
    NIRTA_TRACE;
    const QString file = path.isEmpty() ? Global::abonentsStatesFile() : path;
    const QString logPrefix = QStringLiteral("Ошибка загрузки состояний абонентов");
    const ConfFile::ReadResult result = ConfFile::read(file, category, logPrefix);
    if (!result.exists) {
        m_records.clear();
        return QString();
    }
    if (!result.error.isEmpty())
        return result.error;
    if (!readPayload(result.payload, &m_records)) {
        const QString error = QStringLiteral("Файл состояний абонентов поврежден %1").arg(file);
        Global::log(category, QStringLiteral("%1: %2").arg(logPrefix, error));
        return error;
    }
    return QString();
}
