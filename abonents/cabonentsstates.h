#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>

// The times the transport daemon last queried each abonent and last heard its answer, as it
// keeps them in abonents.states. The file comes from another program: it is read bounded,
// and a broken one leaves the records as they were.
class CAbonentsStates
{
public:
    struct Record
    {
        QString nameKey;
        QDateTime lastQuery;
        QDateTime lastAnswer;
    };

    // Reads the file (by default the installation's abonents.states). A missing file gives no
    // records and no error; errors are logged and returned, and keep the records unchanged.
    QString loadData(const QString &path = QString());

    // The uncompressed content: a count, then per record the key, the last answer and the
    // last query (the answer comes first). No logging, no file access; false on damage.
    static bool readPayload(const QByteArray &payload, QHash<QString, Record> *records);
    static QByteArray payload(const QHash<QString, Record> &records);

    const QHash<QString, Record> &records() const { return m_records; }
    bool contains(const QString &nameKey) const { return m_records.contains(nameKey); }
    Record record(const QString &nameKey) const { return m_records.value(nameKey); }
    void clear() { m_records.clear(); }

private:
    QHash<QString, Record> m_records;
};
