#include "core/logsarchive.h"

#include "formats/datastream.h"

#include <QDataStream>
#include <QDir>
#include <QIODevice>
#include <QStringList>

#include <climits>
#include <QtEndian>

CLogsArchiveReader::CLogsArchiveReader(QIODevice *device, qint64 maxEntrySize)
    : m_device(device), m_maxEntrySize(maxEntrySize)
{
}

qint64 CLogsArchiveReader::position() const
{
    return m_device->pos();
}

bool CLogsArchiveReader::readExactly(char *data, qint64 size)
{
    qint64 done = 0;
    while (done < size) {
        const qint64 got = m_device->read(data + done, size - done);
        if (got <= 0)
            return false;
        done += got;
    }
    return true;
}

bool CLogsArchiveReader::readVersion(qint32 *version)
{
    uchar bytes[4];
    if (!readExactly(reinterpret_cast<char *>(bytes), 4))
        return false;
    *version = qFromBigEndian<qint32>(bytes);
    return true;
}

CLogsArchiveReader::Result CLogsArchiveReader::next(QString *name, QByteArray *content)
{
    if (m_device->atEnd())
        return End;
    uchar lengthBytes[4];
    if (!readExactly(reinterpret_cast<char *>(lengthBytes), 4))
        return Cut;
    const quint32 length = qFromBigEndian<quint32>(lengthBytes);
    // A null byte array, as a stream writes it: an empty entry that holds nothing.
    if (length == 0xffffffffu)
        return Damaged;
    if (m_device->size() - m_device->pos() < qint64(length) || length > quint32(INT_MAX - 1)) {
        m_device->seek(m_device->size());
        return Cut;
    }
    // The unpacked size leads the packed bytes; one that is out of bounds is not unpacked.
    if (length < 4) {
        m_device->skip(length);
        return Damaged;
    }
    QByteArray packed(int(length), Qt::Uninitialized);
    if (!readExactly(packed.data(), length))
        return Cut;
    const quint32 unpackedSize = qFromBigEndian<quint32>(reinterpret_cast<const uchar *>(packed.constData()));
    if (qint64(unpackedSize) > m_maxEntrySize || unpackedSize == 0)
        return Damaged;
    const QByteArray record = qUncompress(packed);
    if (record.isEmpty())
        return Damaged;

    QDataStream inner(record);
    Global::pinStream(inner);
    inner >> *name >> *content;
    if (inner.status() != QDataStream::Ok)
        return Damaged;
    return Entry;
}

bool CLogsArchiveReader::isSafeName(const QString &name)
{
    if (name.isEmpty() || name.contains(QChar(0)))
        return false;
    // Absolute in either platform's sense: archives are also made on the other one.
    if (name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\'))
        || (name.size() > 1 && name.at(1) == QLatin1Char(':')))
        return false;
    // Split by code units: a regular expression gives up on a name that is not valid UTF-16
    // and would let a ".." step through.
    QString steps = name;
    steps.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // A name that comes down to the target itself names no file.
    return !steps.split(QLatin1Char('/')).contains(QStringLiteral("..")) && QDir::cleanPath(steps) != QLatin1String(".");
}
