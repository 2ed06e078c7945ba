#pragma once

#include <QByteArray>

class CIpcPacket;
class QIODevice;

// Cuts the frames of a daemon link out of a device (the connection's socket, or a buffer
// in the fuzz targets). Bytes stay in the device until a whole header or a whole frame is
// there, so nothing is buffered on a length's word alone.
class CIpcFrameReader
{
public:
    enum Result {
        NeedHeader, // fewer than 4 bytes of the next length field are there
        NeedBody,   // the length is known, the rest of the frame has not arrived
        Frame,      // a whole frame was read
        NullFrame,  // a length with all bits set (a null byte array): no frame at all
        BadLength,  // a length no conforming peer sends: the connection must be dropped
    };

    explicit CIpcFrameReader(QIODevice *device = nullptr);

    void setDevice(QIODevice *device);
    QIODevice *device() const { return m_device; }
    // Forget a length read and a failure: the next read starts at a header.
    void reset();

    // The longest length accepted from the next header on; maxIpcFrameLength unless lowered.
    // A connection whose peer has not yet proved who it is gets a small one, so that a bare
    // length word cannot make anyone wait for megabytes.
    void setMaxLength(qint32 length) { m_maxLength = length; }
    qint32 maxLength() const { return m_maxLength; }

    // -1 while a header is awaited, else the length of the frame being awaited.
    qint32 expectedLength() const { return m_expectedLength; }
    // The refused length after BadLength.
    quint32 badLength() const { return m_badLength; }

    // One step of the reader. On Frame, *frame holds the type and the body (the length
    // prefix is not part of it). After BadLength every later read gives BadLength again
    // until reset(): nothing behind a broken length can be trusted.
    Result read(QByteArray *frame);

    // The type id at the start of a frame.
    static qint32 frameType(const QByteArray &frame);
    // Reads the body behind the type into the packet; false when the body is broken (the
    // packet's fields are then unspecified).
    static bool readBody(const QByteArray &frame, CIpcPacket *packet);

private:
    QIODevice *m_device = nullptr;
    qint32 m_maxLength;
    qint32 m_expectedLength = -1;
    quint32 m_badLength = 0;
    bool m_failed = false;
};
