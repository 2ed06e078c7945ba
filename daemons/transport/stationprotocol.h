#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

// What two stations' transports say to each other over the IP channel. Every frame is a
// quint32 length, then that many bytes: a quint8 frame type and its body, written with the
// pinned data stream. Everything a peer sends is outside input: lengths, counts and strings
// are bounded, and a frame that breaks a rule ends the connection.
//
// A connection starts with Hello from the side that connects and Welcome (or Refuse) from
// the other. A poll ends there. Otherwise the connecting side sends its work one item at a
// time:
//   Offer -> Refuse | Result (already received) | Accept, then Data... End -> Result
//   Status -> StatusAck
// Data frames carry the offered files in the order offered, back to back.
namespace Station {

constexpr quint32 magic = 0x4e495354;
constexpr qint32 protocolVersion = 1;
// The largest frame either side accepts; a Data frame carries at most maxChunk bytes.
constexpr quint32 maxFrameLength = 1024 * 1024 + 4096;
constexpr int maxChunk = 1024 * 1024;
constexpr int maxNameLength = 1024;
constexpr int maxTargets = 10000;
constexpr int maxFiles = 10000;

enum FrameType : quint8 {
    Hello = 1,
    Welcome = 2,
    Refuse = 3,
    Offer = 4,
    Accept = 5,
    Data = 6,
    End = 7,
    Result = 8,
    Status = 9,
    StatusAck = 10,
};

struct Frame
{
    quint8 type = 0;
    QByteArray body;
};

// The whole frame, length included.
QByteArray encode(quint8 type, const QByteArray &body);

// Collects bytes and hands out whole frames. A length above maxFrameLength, or of a frame
// too short to hold its type, is an error; after an error the reader takes nothing more.
class FrameReader
{
public:
    void append(const QByteArray &bytes);
    // The next whole frame; false when none is complete yet or after an error.
    bool next(Frame *frame);
    QString error() const { return m_error; }

private:
    QByteArray m_buffer;
    int m_pos = 0;
    QString m_error;
};

struct HelloBody
{
    qint32 version = protocolVersion;
    QString station; // the sending station's own abonent name
    QByteArray write() const;
    QString read(const QByteArray &body);
};

// Welcome names the answering station; Refuse says why.
struct TextBody
{
    QString text;
    QByteArray write() const;
    QString read(const QByteArray &body);
};

struct OfferedFile
{
    QString name; // "message.info", then "files/" and an attachment's file name
    qint64 size = 0;
};

struct OfferBody
{
    QString messageId;
    qint32 level = 0;
    QStringList targets; // name keys of the stations the message is for, through this hop
    QList<OfferedFile> files;
    QByteArray write() const;
    QString read(const QByteArray &body);
    qint64 totalSize() const;
};

struct EndBody
{
    QString messageId;
    QStringList md5; // per offered file, lower-case hex
    QByteArray write() const;
    QString read(const QByteArray &body);
};

struct TargetResult
{
    QString target; // a station's name key
    qint32 status = 0;
    QDateTime time;
};

struct ResultBody
{
    QString messageId;
    QList<TargetResult> targets;
    QByteArray write() const;
    QString read(const QByteArray &body);
};

// A status of a message at some station, on its way to the station that sent the message.
struct StatusBody
{
    qint64 sequence = 0; // echoed by StatusAck
    qint32 level = 0;
    QString messageId;
    QString abonent; // the station the status is about
    QString sender;  // the station that sent the message
    QDateTime time;  // UTC
    qint32 status = 0;
    QString comment;
    QByteArray write() const;
    QString read(const QByteArray &body);
};

struct AckBody
{
    qint64 sequence = 0;
    QByteArray write() const;
    QString read(const QByteArray &body);
};

// A message id as the interface makes them, or another station's: letters, digits, "_"
// and "-", at most 64 characters. It names files and log lines, so nothing else passes.
bool isValidMessageId(const QString &id);
// An attachment's file name that stays inside the message's files directory.
bool isSafeFileName(const QString &name);
// Why an offer cannot be taken whatever the station's state (its id, level, targets and
// files), empty when it can.
QString offerProblem(const OfferBody &offer);

} // namespace Station
