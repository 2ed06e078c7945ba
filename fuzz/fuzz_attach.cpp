// Stored attachment files. The input is read as a stored file to its end; and it is stored
// by the writer, in blocks and at a level the input picks, and must restore into itself.
#include "fuzz/fuzzsupport.h"
#include "messages/cattachstore.h"

#include <QBuffer>

namespace {

CAttachReader::Result readToEnd(const QByteArray &stored, QByteArray *content, QString *md5)
{
    QByteArray bytes = stored;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    CAttachReader reader(&buffer);
    content->clear();
    QByteArray block;
    for (;;) {
        const CAttachReader::Result result = reader.readBlock(&block);
        if (result != CAttachReader::Block) {
            *md5 = reader.md5();
            return result;
        }
        if (block.isEmpty() || block.size() > CAttachStore::maxBlockSize)
            fuzzFailure("the reader gave a block outside the limits");
        *content += block;
    }
}

} // namespace

QList<QByteArray> fuzzSeeds()
{
    QList<QByteArray> seeds;
    for (int level : {-1, 1, 0}) {
        QByteArray stored;
        QBuffer buffer(&stored);
        buffer.open(QIODevice::WriteOnly);
        CAttachWriter writer(&buffer, level);
        writer.writeBlock(QByteArray("Строка отчёта 1\n").repeated(20));
        writer.writeBlock(QByteArray("abc"));
        writer.finish();
        seeds << stored;
    }
    seeds << QByteArray("\x07plain bytes to store");
    return seeds;
}

void fuzzOne(const QByteArray &input)
{
    QByteArray content;
    QString md5;
    readToEnd(input, &content, &md5);

    if (input.isEmpty())
        return;
    // Blocks of a few bytes would spend the run in setting up zlib for each one.
    const int blockSize = 64 + (quint8(input.at(0)) % 16) * 256;
    const int level = QList<int>{-1, 1, 0}.at((quint8(input.at(0)) / 64) % 3);
    QByteArray stored;
    QBuffer buffer(&stored);
    buffer.open(QIODevice::WriteOnly);
    CAttachWriter writer(&buffer, level);
    for (int offset = 0; offset < input.size(); offset += blockSize) {
        if (!writer.writeBlock(input.mid(offset, blockSize)))
            fuzzFailure("writing into memory failed");
    }
    if (!writer.finish() || writer.storedBytes() != stored.size() || writer.sourceBytes() != input.size())
        fuzzFailure("the writer counted wrong");
    if (readToEnd(stored, &content, &md5) != CAttachReader::End)
        fuzzFailure("a stored file does not read back");
    if (content != input || md5 != writer.md5())
        fuzzFailure("a stored file restores different");
}
