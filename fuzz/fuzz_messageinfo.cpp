// message.info: the input is taken both as a whole file and as the content inside a
// qCompress frame, so that the fuzzer reaches the field readers and not only zlib. A
// message read cleanly must write bytes that read back into the same bytes.
#include "fuzz/fuzzsupport.h"
#include "messages/cmessage.h"

QList<QByteArray> fuzzSeeds()
{
    CNirtaMessage full;
    full.id = QStringLiteral("1230504032405150000000042");
    full.secrecyLevel = 2;
    full.priority = CMessage::High;
    full.created = QDateTime(QDate(2024, 5, 15), QTime(3, 4, 5, 123));
    full.createdUtc = full.created.toUTC();
    full.sender = MessageAbonent(QStringLiteral("Узел 1"));
    full.receivers = {MessageAbonent(QStringLiteral("Штаб")), MessageAbonent(QStringLiteral("Group-7"))};
    MessageAttach attach;
    attach.fileName = QStringLiteral("отчёт.pdf");
    attach.md5 = QStringLiteral("0123456789abcdef0123456789abcdef");
    attach.storedMd5 = QStringLiteral("fedcba9876543210fedcba9876543210");
    attach.size = 123456;
    attach.storedSize = 65432;
    full.attaches = {attach, attach};
    full.title = QStringLiteral("Заголовок");
    full.text = QStringLiteral("Текст\nвторая строка");
    full.deadline = QDateTime(QDate(2024, 6, 1), QTime(12, 0), Qt::OffsetFromUTC, 3 * 3600);
    const CNirtaMessage empty;
    return {qUncompress(full.toFileData()), qUncompress(empty.toFileData()), full.toFileData()};
}

void fuzzOne(const QByteArray &input)
{
    for (const QByteArray &file : {input, qCompress(input)}) {
        CNirtaMessage message;
        if (!message.fromFileData(file, QStringLiteral("f")).isEmpty())
            continue;
        const QByteArray written = message.toFileData();
        CNirtaMessage again;
        if (!again.fromFileData(written, QStringLiteral("f")).isEmpty())
            fuzzFailure("a message's own file does not read back");
        if (again.toFileData() != written)
            fuzzFailure("a message's own file reads back different");
    }
}
