/*
 * Reads length-prefixed frames one step at a time. Between calls it keeps the length of a frame
 * whose header has been read but whose body has not yet fully arrived. A header is a 4-byte
 * big-endian length; one outside the bounds fails the reader until reset or setDevice. frameType
 * and readBody then take a frame apart.
 */
#include "ipc/cipcframereader.h"

#include "formats/datastream.h"
#include "ipc/cipcpacket.h"

#include <QIODevice>
#include <QtEndian>

namespace {

// The length QDataStream writes for a null byte array: the header is consumed and no body follows.
constexpr quint32 nullLength = 0xFFFFFFFFu;

} // namespace

CIpcFrameReader::CIpcFrameReader(QIODevice *device) : m_device(device), m_maxLength(maxIpcFrameLength)
{
}

void CIpcFrameReader::setDevice(QIODevice *device)
{
    m_device = device;
    // A half-read length from the old device means nothing for the new one.
    reset();
}

void CIpcFrameReader::reset()
{
    m_expectedLength = -1;
    m_badLength = 0;
    m_failed = false;
}

CIpcFrameReader::Result CIpcFrameReader::read(QByteArray *frame)
{
    frame->clear();
    if (m_failed)
        return BadLength;
    if (!m_device)
        return NeedHeader;
    if (m_expectedLength < 0) {
        if (m_device->bytesAvailable() < 4)
            return NeedHeader;
        uchar head[4];
        if (m_device->read(reinterpret_cast<char *>(head), 4) != 4)
            return NeedHeader;
        const quint32 length = qFromBigEndian<quint32>(head);
        if (length == nullLength)
            return NullFrame;
        // Example: a header of 00 00 00 08 gives 8, which is a 4-byte type and 4 bytes of body. A
        // length of 3 cannot hold a type and fails.
        if (length < quint32(minIpcFrameLength) || length > quint32(m_maxLength)) {
            m_failed = true;
            m_badLength = length;
            return BadLength;
        }
        m_expectedLength = qint32(length);
    }
    if (m_device->bytesAvailable() < m_expectedLength)
        return NeedBody;
    *frame = m_device->read(m_expectedLength);
    const qint32 wanted = m_expectedLength;
    m_expectedLength = -1;
    if (frame->size() != wanted) {
        // The device promised bytes it did not give: the stream is out of step for good.
        frame->clear();
        m_failed = true;
        m_badLength = quint32(wanted);
        return BadLength;
    }
    return Frame;
}

qint32 CIpcFrameReader::frameType(const QByteArray &frame)
{
    if (frame.size() < 4)
        return -1;
    return qFromBigEndian<qint32>(frame.constData());
}

bool CIpcFrameReader::readBody(const QByteArray &frame, CIpcPacket *packet)
{
    QDataStream stream(frame);
    Global::pinStream(stream);
    qint32 type = 0;
    stream >> type;
    packet->readBody(stream);
    return stream.status() == QDataStream::Ok;
}
