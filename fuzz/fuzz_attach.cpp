// Stored attachment files. The input is read as a stored file to its end, by the reader and
// by the read-ahead reader, which must agree; and it is stored by the writer, in blocks and
// at a level the input picks, must restore into itself, and must be stored the same by the
// writer with compressing threads; its MD5 must be Qt's.
#include "fuzz/fuzzsupport.h"
#include "messages/cattachpipeline.h"
#include "messages/cattachstore.h"

#include <QBuffer>
#include <QCryptographicHash>

namespace {

template<typename Reader = CAttachReader>
CAttachReader::Result readToEnd(const QByteArray &stored, QByteArray *content, QString *md5)
{
    QByteArray bytes = stored;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    Reader reader(&buffer);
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
    const CAttachReader::Result result = readToEnd(input, &content, &md5);
    QByteArray aheadContent;
    QString aheadMd5;
    if (readToEnd<CAttachPipelineReader>(input, &aheadContent, &aheadMd5) != result || aheadContent != content
        || aheadMd5 != md5)
        fuzzFailure("the read-ahead reader reads differently");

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
    if (writer.md5() != QString::fromLatin1(QCryptographicHash::hash(input, QCryptographicHash::Md5).toHex()))
        fuzzFailure("the stores' MD5 differs from Qt's");

    QByteArray parallel;
    QBuffer parallelBuffer(&parallel);
    parallelBuffer.open(QIODevice::WriteOnly);
    CAttachPipelineWriter threaded(&parallelBuffer, level, 2);
    for (int offset = 0; offset < input.size() || threaded.hasPending();) {
        if (offset < input.size() && threaded.canTake()) {
            threaded.addBlock(input.mid(offset, blockSize));
            offset += blockSize;
        } else if (!threaded.writeNext()) {
            fuzzFailure("writing into memory failed");
        }
    }
    if (!threaded.finish() || parallel != stored || threaded.md5() != writer.md5()
        || threaded.storedMd5() != writer.storedMd5())
        fuzzFailure("the threaded writer stores differently");
}
