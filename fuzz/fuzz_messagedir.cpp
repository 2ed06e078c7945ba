// A whole message directory as the messages model reads it: message.info, message.states
// and transmit.info from one input (three length-prefixed parts), put into an input and an
// output tree and read with every cross-check. Whatever the bytes, a node that is built must
// be consistent: one receiver row per distinct receiver, histories of its own message id.
#include "core/global.h"
#include "fuzz/fuzzsupport.h"
#include "messages/cmessagedirsmodel.h"
#include "messages/cmessagedirreader.h"

#include <QDataStream>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

namespace {

// Made once per process: a temporary tree with bin and data/0 to data/3, with the application
// directory set to its bin. CMessageDirsModel::dir then resolves under this tree, and fuzzSeeds
// calls it first.
QTemporaryDir &base()
{
    static QTemporaryDir dir;
    static bool ready = false;
    if (!ready) {
        QDir(dir.path()).mkpath(QStringLiteral("bin"));
        for (int level = 0; level < 4; ++level)
            QDir(dir.path()).mkpath(QStringLiteral("data/%1").arg(level));
        Global::setAppDirForTesting(QDir(dir.path()).absoluteFilePath(QStringLiteral("bin")));
        ready = true;
    }
    return dir;
}

// Writes each part as a length-prefixed QByteArray, which unpack reads back in the same order.
QByteArray pack(const QList<QByteArray> &parts)
{
    QByteArray out;
    QDataStream stream(&out, QIODevice::WriteOnly);
    for (const QByteArray &part : parts)
        stream << part;
    return out;
}

// Always yields three parts; when the input runs out, the QDataStream read leaves the remaining
// parts empty, and fuzzOne takes these as absent files.
QList<QByteArray> unpack(const QByteArray &input)
{
    QList<QByteArray> parts;
    QDataStream stream(input);
    for (int i = 0; i < 3; ++i) {
        QByteArray part;
        stream >> part;
        parts << part;
    }
    return parts;
}

// A file that cannot be opened is not written, and nothing reports it.
void write(const QDir &dir, const QString &name, const QByteArray &data)
{
    QFile file(dir.absoluteFilePath(name));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(data);
}

} // namespace

QList<QByteArray> fuzzSeeds()
{
    base();
    CNirtaMessage m;
    m.id = QStringLiteral("1230504032405150000000042");
    m.sender = MessageAbonent(QStringLiteral("Пост-2"));
    m.receivers << MessageAbonent(QStringLiteral("Пост-1")) << MessageAbonent(QStringLiteral("Пост-3"));
    m.title = QStringLiteral("Сводка");
    CMessageStatuses statuses;
    statuses.messageId = m.id;
    statuses.addModel(QString())->addStatus(QDateTime(QDate(2024, 3, 1), QTime(10, 0), Qt::UTC),
                                            CMessageStatusModel::Received);
    for (const MessageAbonent &r : m.receivers)
        statuses.addModel(r.nameKey)->addStatus(QDateTime(QDate(2024, 3, 1), QTime(10, 0), Qt::UTC),
                                                CMessageStatusModel::Created);
    const CTransmitInfo info(m, QDateTime());
    // The second seed holds only message.info, so the reader meets a directory without states or
    // transmission record.
    return {pack({m.toFileData(), statuses.toFileData(), info.toFileData()}),
            pack({m.toFileData(), QByteArray(), QByteArray()})};
}

void fuzzOne(const QByteArray &input)
{
    const QList<QByteArray> parts = unpack(input);
    // The same parts go into an input and an output directory, since receiver rows and
    // transmission records are checked only for output messages.
    for (MessageDirType type : {Input, Output}) {
        QDir dir(CMessageDirsModel::dir(type, 0).absoluteFilePath(QStringLiteral("00000001")));
        // Removed first so that a file left by the previous input cannot join this one when a part
        // is empty.
        dir.removeRecursively();
        QDir().mkpath(dir.absolutePath());
        write(dir, QStringLiteral("message.info"), parts.at(0));
        if (!parts.at(1).isEmpty())
            write(dir, QStringLiteral("message.states"), parts.at(1));
        if (!parts.at(2).isEmpty())
            write(dir, QStringLiteral("transmit.info"), parts.at(2));
        QList<CMessageDirReader::Report> reports;
        // A null node means the reader refused the directory, and there is nothing to check.
        CMessageDirReader::MessageNode *node = CMessageDirReader::read(type, dir, CMessageDirReader::LoadMode::Update, &reports);
        if (!node)
            continue;
        QSet<QString> keys;
        for (const MessageAbonent &r : node->message.receivers)
            keys.insert(r.nameKey);
        // Receivers that share a nameKey collapse into one row: receivers A, A and B give two keys
        // and must give two rows.
        if (type == Output && node->receivers.size() != keys.size())
            fuzzFailure("receiver rows differ from the distinct receivers");
        if (type == Input && !node->receivers.isEmpty())
            fuzzFailure("an input message got receiver rows");
        // Histories without a message id are allowed; any other id must be the message's own.
        if (!node->statuses.messageId.isEmpty() && node->statuses.messageId != node->message.id)
            fuzzFailure("histories of another message kept");
        if (node->transmitInfo.transmitted && type == Output && !node->transmitInfo.messageId.isEmpty()
            && node->transmitInfo.messageId != node->message.id)
            fuzzFailure("transmission record of another message kept");
        // The node is owned by the caller and is deleted once checked.
        delete node;
    }
}
