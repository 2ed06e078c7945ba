// abonents.states as the transport daemon writes it: the first byte chooses the raw payload
// (odd) or the compressed file (even). A broken file must leave the records as they were;
// records read cleanly must write bytes that read back into the same bytes, and every record
// must go through the online rule.

#include "abonents/cabonentsstates.h"
#include "abonents/cabonentsstatesfilter.h"
#include "formats/conffile.h"
#include "fuzz/fuzzsupport.h"

namespace {

const QDateTime now(QDate(2026, 12, 13), QTime(12, 0), Qt::UTC);

QHash<QString, CAbonentsStates::Record> before()
{
    CAbonentsStates::Record record;
    record.nameKey = QStringLiteral("прежний");
    record.lastAnswer = now;
    return {{record.nameKey, record}};
}

QByteArray payloadOf(const QByteArray &input)
{
    if (input.isEmpty())
        return QByteArray();
    const QByteArray rest = QByteArray::fromRawData(input.constData() + 1, input.size() - 1);
    return (input.at(0) & 1) ? rest : ConfFile::uncompress(rest);
}

} // namespace

QList<QByteArray> fuzzSeeds()
{
    QHash<QString, CAbonentsStates::Record> records;
    CAbonentsStates::Record north;
    north.nameKey = QStringLiteral("север");
    north.lastAnswer = now.addSecs(-600);
    north.lastQuery = now.addSecs(-660);
    records.insert(north.nameKey, north);
    CAbonentsStates::Record south;
    south.nameKey = QStringLiteral("юг");
    south.lastQuery = now.addSecs(-300);
    records.insert(south.nameKey, south);
    const QByteArray payload = CAbonentsStates::payload(records);
    return {QByteArray(1, '\1') + payload, QByteArray(1, '\0') + qCompress(payload)};
}

void fuzzOne(const QByteArray &input)
{
    const QByteArray payload = payloadOf(input);
    QHash<QString, CAbonentsStates::Record> records = before();
    if (!CAbonentsStates::readPayload(payload, &records)) {
        if (records.size() != 1 || !records.contains(QStringLiteral("прежний")))
            fuzzFailure("a broken file changed the records");
        return;
    }
    for (const CAbonentsStates::Record &record : qAsConst(records)) {
        const int state = CAbonentsStatesFilter::onlineState(record.lastQuery.toLocalTime(),
                                                             record.lastAnswer.toLocalTime(), now, 1200);
        if (state < CAbonentsStatesFilter::Undetermined || state > CAbonentsStatesFilter::Offline)
            fuzzFailure("a state outside the three");
        // What the tool tip writes of the times.
        if (record.lastQuery.toLocalTime().toString(QStringLiteral("dd.MM.yyyy hh:mm")).size() > 64
            || record.lastAnswer.toLocalTime().toString(QStringLiteral("dd.MM.yyyy hh:mm")).size() > 64)
            fuzzFailure("a time written beyond its format");
    }
    const QByteArray written = CAbonentsStates::payload(records);
    QHash<QString, CAbonentsStates::Record> again;
    if (!CAbonentsStates::readPayload(written, &again))
        fuzzFailure("the records' own bytes do not read back");
    if (CAbonentsStates::payload(again) != written)
        fuzzFailure("the records' own bytes read back different");
}
