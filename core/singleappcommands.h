#pragma once

#include <QByteArray>
#include <QDataStream>
#include <QDateTime>
#include <QList>
#include <QString>
#include <memory>

class QIODevice;

// A command of the single-instance relay. On the wire every command is one frame: a
// QByteArray (quint32 length L, then L bytes) whose bytes are the type (qint8), the source
// id (qint32), the target id (qint32) and the body of the type. Id 0 is the relay itself;
// a negative target addresses every other connected copy.
class CSingleApplicationCommand
{
public:
    enum Type { Version = 0, Hello = 1, OtherInstance = 2, Activate = 3, Close = 4 };

    // What extracting a command from received bytes gave.
    enum ReadResult {
        NeedMore,  // no complete frame yet: wait for more bytes
        Ready,     // a command was extracted
        Dropped,   // a complete frame was consumed, but its type is unknown or its body is broken
        BadFrame,  // the length cannot belong to any command: the stream cannot be resynchronised
    };

    // What one copy tells about itself: the body of Hello and each entry of OtherInstance.
    struct Instance
    {
        QString user;
        QString sid;
        qint32 secrecy = -1;
        QDateTime startTime;
    };

    static constexpr qint32 protocolVersion = 1;
    static constexpr int defaultId = -2;
    static constexpr int relayId = 0;
    // Type, source and target: the smallest payload a frame can carry.
    static constexpr quint32 minPayloadSize = 9;
    // Every command is tiny; anything longer is garbage or hostile and is never buffered.
    static constexpr quint32 maxPayloadSize = 1024 * 1024;

    virtual ~CSingleApplicationCommand();
    virtual void writeBody(QDataStream &stream) const = 0;
    virtual void readBody(QDataStream &stream) = 0;

    int type() const { return m_type; }
    int source() const { return m_source; }
    int target() const { return m_target; }
    void setSource(int source) { m_source = source; }
    void setTarget(int target) { m_target = target; }

    // The complete frame: length prefix, header and body.
    QByteArray toFrame() const;

    // A fresh command of the type, or null for a type this protocol does not know.
    static std::unique_ptr<CSingleApplicationCommand> create(int type);
    // Decodes the bytes inside the length prefix; null when the type is unknown or the body
    // does not read back cleanly.
    static std::unique_ptr<CSingleApplicationCommand> fromPayload(const QByteArray &payload);

    // Extracts the next command from a device (a socket): bytes stay in the device until a
    // whole frame is there. On BadFrame nothing is consumed and the caller must drop the
    // connection.
    static ReadResult read(QIODevice *device, std::unique_ptr<CSingleApplicationCommand> *command);
    // The same over a buffer of received bytes: consumed bytes are removed from it; on
    // BadFrame the whole buffer is discarded.
    static ReadResult read(QByteArray *buffer, std::unique_ptr<CSingleApplicationCommand> *command);

    static void writeInstance(QDataStream &stream, const Instance &instance);
    static void readInstance(QDataStream &stream, Instance *instance);
    static QDateTime readDateTime(QDataStream &stream);
    // The fewest bytes one instance takes: two empty strings, the secrecy and a date-time.
    static constexpr int minInstanceSize = 4 + 4 + 4 + (8 + 4 + 1);

protected:
    explicit CSingleApplicationCommand(int type, int source = defaultId, int target = defaultId);

private:
    int m_type;
    int m_source;
    int m_target;
};

class CSACommandVersion : public CSingleApplicationCommand
{
public:
    explicit CSACommandVersion(int source = defaultId, int target = defaultId, qint32 version = protocolVersion);
    void writeBody(QDataStream &stream) const override;
    void readBody(QDataStream &stream) override;

    qint32 version() const { return m_version; }
    void setVersion(qint32 version) { m_version = version; }

private:
    qint32 m_version;
};

class CSACommandHello : public CSingleApplicationCommand
{
public:
    explicit CSACommandHello(int source = defaultId, int target = defaultId, const Instance &instance = Instance());
    void writeBody(QDataStream &stream) const override;
    void readBody(QDataStream &stream) override;

    const Instance &instance() const { return m_instance; }
    void setInstance(const Instance &instance) { m_instance = instance; }

private:
    Instance m_instance;
};

class CSACommandOtherInstance : public CSingleApplicationCommand
{
public:
    explicit CSACommandOtherInstance(int source = defaultId, int target = defaultId,
                                     const QList<Instance> &instances = QList<Instance>());
    void writeBody(QDataStream &stream) const override;
    void readBody(QDataStream &stream) override;

    const QList<Instance> &instances() const { return m_instances; }
    void setInstances(const QList<Instance> &instances) { m_instances = instances; }

private:
    QList<Instance> m_instances;
};

class CSACommandActivate : public CSingleApplicationCommand
{
public:
    explicit CSACommandActivate(int source = defaultId, int target = defaultId);
    void writeBody(QDataStream &stream) const override;
    void readBody(QDataStream &stream) override;
};

class CSACommandClose : public CSingleApplicationCommand
{
public:
    explicit CSACommandClose(int source = defaultId, int target = defaultId);
    void writeBody(QDataStream &stream) const override;
    void readBody(QDataStream &stream) override;
};
