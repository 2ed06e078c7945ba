/*
 * Turns commands exchanged between copies of the application into length-prefixed frames and
 * rebuilds them from a QIODevice or a byte buffer. toFrame writes a payload of type, source,
 * target and the subclass body, then wraps it as a QByteArray. Each read overload checks the
 * 4-byte big-endian length against the payload bounds, waits for the whole frame and hands it to
 * decodeFrame, which goes through fromPayload and create to pick the subclass and let it readBody.
 * A stream error at any step yields Dropped or nullptr rather than a partly filled command.
 */
#include "core/singleappcommands.h"

#include "formats/datastream.h"

#include <QIODevice>
#include <QtEndian>

CSingleApplicationCommand::CSingleApplicationCommand(int type, int source, int target)
    : m_type(type), m_source(source), m_target(target)
{
}

CSingleApplicationCommand::~CSingleApplicationCommand() = default;

QByteArray CSingleApplicationCommand::toFrame() const
{
    QByteArray payload;
    {
        QDataStream stream(&payload, QIODevice::WriteOnly);
        Global::pinStream(stream);
        stream << qint8(m_type) << qint32(m_source) << qint32(m_target);
        writeBody(stream);
    }
    QByteArray frame;
    QDataStream stream(&frame, QIODevice::WriteOnly);
    Global::pinStream(stream);
    // A QByteArray goes out as a quint32 byte count followed by the bytes, which is the head that
    // read checks; a 9-byte header-only payload makes a 13-byte frame.
    stream << payload;
    return frame;
}

std::unique_ptr<CSingleApplicationCommand> CSingleApplicationCommand::create(int type)
{
    switch (type) {
    case Version:
        return std::make_unique<CSACommandVersion>();
    case Hello:
        return std::make_unique<CSACommandHello>();
    case OtherInstance:
        return std::make_unique<CSACommandOtherInstance>();
    case Activate:
        return std::make_unique<CSACommandActivate>();
    case Close:
        return std::make_unique<CSACommandClose>();
    default:
        return nullptr;
    }
}

std::unique_ptr<CSingleApplicationCommand> CSingleApplicationCommand::fromPayload(const QByteArray &payload)
{
    QDataStream stream(payload);
    Global::pinStream(stream);
    qint8 type = -1;
    qint32 source = defaultId;
    qint32 target = defaultId;
    stream >> type >> source >> target;
    // Stops before create so a payload too short for the header never builds a command.
    if (stream.status() != QDataStream::Ok)
        return nullptr;
    std::unique_ptr<CSingleApplicationCommand> command = create(type);
    if (!command)
        return nullptr;
    command->setSource(source);
    command->setTarget(target);
    // readBody reports failure only through the stream status, hence the second check.
    command->readBody(stream);
    if (stream.status() != QDataStream::Ok)
        return nullptr;
    return command;
}

namespace {

// Length of the frame at the start of the bytes, or 0 when it cannot belong to a command.
quint32 checkedPayloadLength(const char *head)
{
    // The head is read the same way QDataStream wrote it, so bytes 00 00 00 0D give a payload
    // length of 13.
    const quint32 length = qFromBigEndian<quint32>(head);
    if (length < CSingleApplicationCommand::minPayloadSize || length > CSingleApplicationCommand::maxPayloadSize)
        return 0;
    return length;
}

CSingleApplicationCommand::ReadResult decodeFrame(const QByteArray &frame,
                                                  std::unique_ptr<CSingleApplicationCommand> *command)
{
    QDataStream stream(frame);
    Global::pinStream(stream);
    QByteArray payload;
    stream >> payload;
    if (stream.status() != QDataStream::Ok)
        return CSingleApplicationCommand::Dropped;
    *command = CSingleApplicationCommand::fromPayload(payload);
    return *command ? CSingleApplicationCommand::Ready : CSingleApplicationCommand::Dropped;
}

} // namespace

CSingleApplicationCommand::ReadResult CSingleApplicationCommand::read(QIODevice *device,
                                                                      std::unique_ptr<CSingleApplicationCommand> *command)
{
    // Cleared first so the caller gets a null command on every result but Ready.
    command->reset();
    if (!device || device->bytesAvailable() < 4)
        return NeedMore;
    // peek leaves the head in the device, so NeedMore consumes nothing and the next call starts at
    // the same frame.
    const QByteArray head = device->peek(4);
    if (head.size() < 4)
        return NeedMore;
    const quint32 length = checkedPayloadLength(head.constData());
    if (!length)
        return BadFrame;
    // The frame counts the 4-byte head too: a 9-byte payload needs 13 bytes available.
    const qint64 frameSize = qint64(length) + 4;
    if (device->bytesAvailable() < frameSize)
        return NeedMore;
    const QByteArray frame = device->read(frameSize);
    if (frame.size() != frameSize)
        return BadFrame;
    return decodeFrame(frame, command);
}

CSingleApplicationCommand::ReadResult CSingleApplicationCommand::read(QByteArray *buffer,
                                                                      std::unique_ptr<CSingleApplicationCommand> *command)
{
    command->reset();
    if (buffer->size() < 4)
        return NeedMore;
    const quint32 length = checkedPayloadLength(buffer->constData());
    if (!length) {
        // After a bad length there is no way to find where the next frame begins, so everything
        // buffered is thrown away.
        buffer->clear();
        return BadFrame;
    }
    const int frameSize = int(length) + 4;
    if (buffer->size() < frameSize)
        return NeedMore;
    const QByteArray frame = buffer->left(frameSize);
    // The frame is removed before decoding, so even a Dropped frame is consumed and the next call
    // starts at the following one.
    buffer->remove(0, frameSize);
    return decodeFrame(frame, command);
}

void CSingleApplicationCommand::writeInstance(QDataStream &stream, const Instance &instance)
{
    // Copies always send UTC, the spec readDateTime is built to accept.
    stream << instance.user << instance.sid << qint32(instance.secrecy) << instance.startTime.toUTC();
}

void CSingleApplicationCommand::readInstance(QDataStream &stream, Instance *instance)
{
    stream >> instance->user >> instance->sid >> instance->secrecy;
    // Goes through readDateTime rather than operator>> so a TimeZone spec is refused.
    instance->startTime = readDateTime(stream);
}

// The layout QDataStream gives a QDateTime: Julian day (qint64), milliseconds since midnight
// (quint32), time spec (qint8), an offset (qint32) for OffsetFromUTC. Read by hand because a
// TimeZone spec would make Qt look up a zone file named by the sender; copies always send
// UTC, so that spec is refused as corrupt.
QDateTime CSingleApplicationCommand::readDateTime(QDataStream &stream)
{
    qint64 julianDay = 0;
    quint32 msecs = 0;
    qint8 spec = 0;
    stream >> julianDay >> msecs >> spec;
    qint32 offset = 0;
    // An offset follows only for OffsetFromUTC; any spec besides that, LocalTime and UTC marks the
    // stream corrupt, so a TimeZone spec never reaches Qt.
    if (spec == Qt::OffsetFromUTC)
        stream >> offset;
    else if (spec != Qt::LocalTime && spec != Qt::UTC)
        stream.setStatus(QDataStream::ReadCorruptData);
    if (stream.status() != QDataStream::Ok)
        return QDateTime();
    const QDate date = QDate::fromJulianDay(julianDay);
    const quint32 msecsPerDay = 24 * 3600 * 1000;
    // A millisecond count of 86,400,000 or more gives a null time instead of spilling into the
    // next day.
    const QTime time = msecs < msecsPerDay ? QTime::fromMSecsSinceStartOfDay(int(msecs)) : QTime();
    // Only when both parts are null is the result empty; one valid part is still handed to
    // QDateTime.
    if (date.isNull() && time.isNull())
        return QDateTime();
    if (spec == Qt::OffsetFromUTC)
        return QDateTime(date, time, Qt::OffsetFromUTC, offset).toUTC();
    // Every result is converted to UTC, so 12:00 at offset 10800 comes back as 09:00 UTC.
    return QDateTime(date, time, Qt::TimeSpec(spec)).toUTC();
}

// --- Version ------------------------------------------------------------------------------

CSACommandVersion::CSACommandVersion(int source, int target, qint32 version)
    : CSingleApplicationCommand(Version, source, target), m_version(version)
{
}

void CSACommandVersion::writeBody(QDataStream &stream) const
{
    // The version body is a single qint32.
    stream << m_version;
}

void CSACommandVersion::readBody(QDataStream &stream)
{
    stream >> m_version;
}

// --- Hello --------------------------------------------------------------------------------

CSACommandHello::CSACommandHello(int source, int target, const Instance &instance)
    : CSingleApplicationCommand(Hello, source, target), m_instance(instance)
{
}

void CSACommandHello::writeBody(QDataStream &stream) const
{
    writeInstance(stream, m_instance);
}

void CSACommandHello::readBody(QDataStream &stream)
{
    readInstance(stream, &m_instance);
}

// --- OtherInstance ------------------------------------------------------------------------

CSACommandOtherInstance::CSACommandOtherInstance(int source, int target, const QList<Instance> &instances)
    : CSingleApplicationCommand(OtherInstance, source, target), m_instances(instances)
{
}

void CSACommandOtherInstance::writeBody(QDataStream &stream) const
{
    // The count goes first so readBody can check it against the bytes left before looping.
    stream << qint32(m_instances.size());
    for (const Instance &instance : m_instances)
        writeInstance(stream, instance);
}

void CSACommandOtherInstance::readBody(QDataStream &stream)
{
    m_instances.clear();
    qint32 count = 0;
    stream >> count;
    if (stream.status() != QDataStream::Ok)
        return;
    // The count comes from outside: it must fit the bytes that are really there, or a short
    // frame would make us reserve or loop for billions of entries.
    const qint64 available = stream.device() ? stream.device()->bytesAvailable() : 0;
    // Each entry takes at least minInstanceSize bytes, so a count whose entries could not fit in
    // what remains is refused before any entry is read.
    if (count < 0 || qint64(count) * minInstanceSize > available) {
        stream.setStatus(QDataStream::ReadCorruptData);
        return;
    }
    for (qint32 i = 0; i < count; ++i) {
        Instance instance;
        readInstance(stream, &instance);
        if (stream.status() != QDataStream::Ok) {
            // A list broken partway is dropped whole, so the command never carries only some of
            // the entries.
            m_instances.clear();
            return;
        }
        m_instances.append(instance);
    }
}

// --- Activate and Close -------------------------------------------------------------------

CSACommandActivate::CSACommandActivate(int source, int target) : CSingleApplicationCommand(Activate, source, target)
{
}

// Activate and Close carry nothing beyond type, source and target, so their bodies write and read
// no bytes.
void CSACommandActivate::writeBody(QDataStream &) const
{
}

void CSACommandActivate::readBody(QDataStream &)
{
}

CSACommandClose::CSACommandClose(int source, int target) : CSingleApplicationCommand(Close, source, target)
{
}

void CSACommandClose::writeBody(QDataStream &) const
{
}

void CSACommandClose::readBody(QDataStream &)
{
}
