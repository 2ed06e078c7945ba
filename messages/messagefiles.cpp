/*
 * Reads and writes the bytes of a message directory's files. compressInto builds a frame in the
 * qCompress layout and maxFrameSize bounds its size. uncompress opens a frame only after checking
 * its announced length against the caller's limit and against what deflate could yield. readFile
 * loads a whole file under a size cap, and readCount and the date-time helpers guard QDataStream
 * parsing. dirSecrecyLevel and addSizes give a directory's level and saturating totals; no
 * function keeps state between calls.
 */
#include "messages/messagefiles.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "formats/ipcstream.h"
#include "formats/storedzlib.h"

#include <QDataStream>
#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>

#include <limits>
#include <zlib.h>

namespace MessageFiles {

namespace {

// Deflate cannot expand its input more than about 1032 times; with the zlib header and
// some slack this is the most a frame's compressed bytes can stand for.
constexpr qint64 maxDeflateRatio = 1100;
// Together with maxDeflateRatio this means a frame with 10 compressed bytes may announce at most
// 10 * 1100 + 1024 = 12024 bytes; the slack lets very small frames through.
constexpr qint64 ratioSlack = 1024;

// The caller must make sure the frame has at least four bytes.
quint32 announcedLength(const QByteArray &frame)
{
    const auto *p = reinterpret_cast<const uchar *>(frame.constData());
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

// The source length before the stream, big-endian, as qCompress writes it.
void writeLength(uchar *p, int size)
{
    p[0] = uchar(quint32(size) >> 24);
    p[1] = uchar(quint32(size) >> 16);
    p[2] = uchar(quint32(size) >> 8);
    p[3] = uchar(quint32(size));
}

} // namespace

QByteArray compress(const QByteArray &data, int level)
{
    return qCompress(data, level);
}

bool compressInto(const char *data, int size, int level, QByteArray *frame)
{
    // A negative size fails and an empty input succeeds; both leave only a zero length prefix in
    // the frame.
    if (size <= 0) {
        *frame = QByteArray(4, '\0');
        return size == 0;
    }
    // Levels outside zlib's range fall back to its default.
    if (level < -1 || level > 9)
        level = -1;
    // Level 0 is written by StoredZlib into exactly the room its streamSize gives, so no retry
    // loop is needed.
    if (level == 0) {
        const qint64 length = StoredZlib::streamSize(size);
        frame->resize(int(4 + length));
        auto *p = reinterpret_cast<uchar *>(frame->data());
        writeLength(p, size);
        StoredZlib::writeStream(reinterpret_cast<const uchar *>(data), size, p + 4);
        return true;
    }
    // qCompress's first guess of the room and its doubling: at level 0 zlib cuts its stored
    // blocks by the room it is given, so a different room would give different bytes.
    uLongf room = uLongf(size) + uLongf(size) / 100 + 13;
    // With size 1000 the first room is 1000 + 10 + 13 = 1023 bytes. Z_BUF_ERROR means the stream
    // did not fit, so the room doubles and compression starts over.
    for (;;) {
        frame->resize(int(room + 4));
        uLongf length = room;
        const int result = ::compress2(reinterpret_cast<Bytef *>(frame->data() + 4), &length,
                                       reinterpret_cast<const Bytef *>(data), uLong(size), level);
        if (result == Z_OK) {
            // The frame is cut to the stream's real length before the prefix is written, so the
            // prefix records the source size and not the room.
            frame->resize(int(length + 4));
            writeLength(reinterpret_cast<uchar *>(frame->data()), size);
            return true;
        }
        if (result != Z_BUF_ERROR) {
            // Any other zlib error is final, and the frame is emptied as the header promises.
            frame->clear();
            return false;
        }
        room *= 2;
    }
}

qint64 maxFrameSize(qint64 maxContentSize)
{
    // zlib's compressBound plus the length prefix.
    const qint64 n = maxContentSize;
    // For n = 4096 this gives 4 + 4096 + 1 + 0 + 0 + 13 = 4114 bytes.
    return 4 + n + (n >> 12) + (n >> 14) + (n >> 25) + 13;
}

QByteArray uncompress(const QByteArray &frame, qint64 limit)
{
    if (frame.size() <= 4)
        return QByteArray();
    const qint64 announced = announcedLength(frame);
    const qint64 compressed = frame.size() - 4;
    // A zero length, a length above limit, or one the compressed bytes could not expand to is
    // refused before anything is allocated.
    if (announced == 0 || announced > limit || announced > compressed * maxDeflateRatio + ratioSlack)
        return QByteArray();
    // The buffer has exactly the announced size. If a stream holds more, zlib reports an error
    // instead of writing past the buffer, and the frame counts as broken.
    QByteArray content(int(announced), Qt::Uninitialized);
    uLongf length = uLongf(announced);
    const int result = ::uncompress(reinterpret_cast<Bytef *>(content.data()), &length,
                                    reinterpret_cast<const Bytef *>(frame.constData() + 4), uLong(compressed));
    if (result != Z_OK)
        return QByteArray();
    // A stream shorter than announced still succeeds, and the content is cut to what zlib really
    // produced.
    content.resize(int(length));
    return content;
}

bool readCount(QDataStream &stream, qint32 *count, qint64 minItemBytes)
{
    *count = 0;
    qint32 value = 0;
    stream >> value;
    if (stream.status() != QDataStream::Ok)
        return false;
    // For 1000 items of at least 8 bytes, 8000 bytes must remain; the product is taken in qint64
    // so a large count cannot wrap.
    if (value < 0 || qint64(value) * minItemBytes > Ipc::bytesLeft(stream)) {
        stream.setStatus(QDataStream::ReadCorruptData);
        return false;
    }
    *count = value;
    return true;
}

void writeDateTime(QDataStream &stream, const QDateTime &dateTime)
{
    if (dateTime.timeSpec() == Qt::TimeZone)
        stream << dateTime.toOffsetFromUtc(dateTime.offsetFromUtc());
    else
        stream << dateTime;
}

void readDateTime(QDataStream &stream, QDateTime *dateTime)
{
    Ipc::readDateTime(stream, dateTime);
}

int dirSecrecyLevel(const QDir &dir)
{
    static const QRegularExpression levelPattern(QStringLiteral("data[\\\\/](\\d+)[\\\\/]"));
    // The trailing slash lets a path ending in data/2 match. Each match overwrites the level, so
    // the last one wins: /x/data/1/in/data/3/msg gives 3.
    const QString path = dir.absolutePath() + QLatin1Char('/');
    int level = 0;
    QRegularExpressionMatchIterator it = levelPattern.globalMatch(path);
    while (it.hasNext()) {
        bool ok = false;
        const int value = it.next().captured(1).toInt(&ok);
        // A number too large for int makes toInt fail, and the level goes back to 0.
        level = ok ? value : 0;
    }
    return level;
}

bool isSpecialFile(const QString &path)
{
    const QFileInfo info(path);
    // A missing path is not special, so the readers report it as missing instead.
    return info.exists() && !info.isFile() && !info.isDir();
}

ReadResult readFile(const QString &path, qint64 maxBytes)
{
    ReadResult result;
    const QByteArray name = QFile::encodeName(path);
    // Without O_NONBLOCK, opening a FIFO would wait for a writer.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // ENOENT is told apart from every other open failure.
        result.status = errno == ENOENT ? ReadResult::Missing : ReadResult::OpenFailed;
        result.error = QString::fromLocal8Bit(strerror(errno));
        return result;
    }
    struct stat info;
    // The type is checked on the opened descriptor itself, so the path cannot be swapped between
    // the check and the read.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        result.status = ReadResult::NotRegular;
        result.error = specialFileError();
        return result;
    }
    result.size = info.st_size;
    // The size is reported even for a file refused as too large.
    if (info.st_size > maxBytes) {
        ::close(fd);
        result.status = ReadResult::TooLarge;
        return result;
    }
    result.data.resize(int(info.st_size));
    qint64 done = 0;
    while (true) {
        // A full buffer grows by 4096 bytes plus half its size, but never past maxBytes + 1; that
        // one byte beyond the limit is enough to see growth. A file that fstat reports as 0 bytes
        // first grows to 4096.
        if (done == result.data.size())
            result.data.resize(int(qMin<qint64>(maxBytes + 1, done + 4096 + done / 2)));
        const ssize_t n = ::read(fd, result.data.data() + done, size_t(result.data.size() - done));
        // A read interrupted by a signal is retried without counting anything.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            result.status = ReadResult::OpenFailed;
            result.error = QString::fromLocal8Bit(strerror(errno));
            result.data.clear();
            return result;
        }
        if (n == 0)
            break;
        done += n;
        // A file that grew past the limit while it was read is as good as too large.
        if (done > maxBytes) {
            ::close(fd);
            result.status = ReadResult::TooLarge;
            result.size = done;
            result.data.clear();
            return result;
        }
    }
    ::close(fd);
    // Trims the spare room left by growth, or by a file that shrank after fstat.
    result.data.resize(int(done));
    result.status = ReadResult::Read;
    return result;
}

QString specialFileError()
{
    return QStringLiteral("not a regular file");
}

qint64 addSizes(qint64 a, qint64 b)
{
    qint64 sum = 0;
    // On overflow the sum saturates in the direction of b's sign: max + 1 gives max, and min +
    // (-1) gives min.
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return sum;
}

} // namespace MessageFiles
