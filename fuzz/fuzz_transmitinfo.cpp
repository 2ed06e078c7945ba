// transmit.info: the input as a whole file and as the content inside a qCompress frame. A
// record read cleanly must write bytes that read back into the same bytes.
#include "fuzz/fuzzsupport.h"
#include "messages/ctransmitinfo.h"

QList<QByteArray> fuzzSeeds()
{
    CTransmitInfo info;
    info.messageId = QStringLiteral("1230504032405150000000042");
    info.paused = true;
    info.dateTime = QDateTime(QDate(2024, 3, 3), QTime(8, 0), Qt::UTC);
    info.lines = QStringList{QStringLiteral("строка 1"), QString()};
    info.addInfo(QStringLiteral("штаб"), 7, 1);
    info.addInfo(QStringLiteral("узел2"), -3, 0);
    QByteArray version3 = qUncompress(CTransmitInfo().toFileData());
    version3[3] = 3;
    version3.remove(4 + 4 + 1 + 13, 4); // no lines in version 3
    return {qUncompress(info.toFileData()), version3, info.toFileData()};
}

void fuzzOne(const QByteArray &input)
{
    for (const QByteArray &file : {input, qCompress(input)}) {
        CTransmitInfo info;
        if (!info.fromFileData(file, QStringLiteral("f")).isEmpty())
            continue;
        bool all = true;
        for (const CTransmitInfo::Entry &e : info.entries)
            all = all && e.done != 0;
        if (info.transmitted != all)
            fuzzFailure("transmitted does not follow the entries");
        const QByteArray written = info.toFileData();
        CTransmitInfo again;
        if (!again.fromFileData(written, QStringLiteral("f")).isEmpty())
            fuzzFailure("a record's own file does not read back");
        if (again.toFileData() != written)
            fuzzFailure("a record's own file reads back different");
    }
}
