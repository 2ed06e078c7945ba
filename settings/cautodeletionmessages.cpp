/*
 * Keeps the auto-deletion rules for incoming and outgoing messages. Each direction has an on/off
 * switch and a map of message status to whether it is deleted. The rules are written as a
 * versioned stream and go through ConfFile's load and save. Load hands ConfFile a callback that
 * resets the object to the defaults, where every known status is off. A payload that does not read
 * leaves the target as it was.
 */
#include "settings/cautodeletionmessages.h"

#include "core/conffileio.h"
#include "core/global.h"
#include "core/log.h"
#include "formats/datastream.h"

#include <QDataStream>

namespace {

const QString category = QStringLiteral("CAutoDeletionMessages");

QString damagedText()
{
    return QStringLiteral("Файл настроек автоудаления сообщений поврежден %1").arg(Global::autoDeletionFile());
}

// Every status in the list starts switched off; enabled keeps the default of Rules.
CAutoDeletionMessages::Rules offRules(const QList<int> &statuses)
{
    CAutoDeletionMessages::Rules rules;
    for (int status : statuses)
        rules.statuses.insert(status, false);
    return rules;
}

void writeRules(QDataStream &out, const CAutoDeletionMessages::Rules &rules)
{
    // Layout for each direction: the enabled flag, the count, then that many pairs of status and
    // flag.
    out << rules.enabled << qint32(rules.statuses.size());
    for (auto it = rules.statuses.constBegin(); it != rules.statuses.constEnd(); ++it)
        out << qint32(it.key()) << it.value();
}

void readRules(QDataStream &in, CAutoDeletionMessages::Rules *rules)
{
    rules->statuses.clear();
    qint32 count = 0;
    in >> rules->enabled >> count;
    // A count that checkCount rejects leaves the map empty.
    if (!ConfFile::checkCount(in, count, 5))
        return;
    // The loop stops at the first stream error, so a truncated file does not run on through its
    // whole count; streamError in fromPayload then reports it.
    for (qint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        qint32 status = 0;
        bool on = false;
        in >> status >> on;
        rules->statuses.insert(status, on);
    }
}

} // namespace

CAutoDeletionMessages::CAutoDeletionMessages()
    : incoming(offRules(incomingStatuses())), outgoing(offRules(outgoingStatuses()))
{
}

QByteArray CAutoDeletionMessages::payload() const
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    Global::pinStream(out);
    out << fileVersion;
    writeRules(out, incoming);
    writeRules(out, outgoing);
    return bytes;
}

QString CAutoDeletionMessages::fromPayload(const QByteArray &payload, CAutoDeletionMessages *target)
{
    QDataStream in(payload);
    Global::pinStream(in);
    QString error = ConfFile::checkVersion(in, fileVersion, damagedText());
    if (!error.isEmpty())
        return error;
    // Reading goes into a fresh object, which is copied to target only when the stream had no
    // error, so a damaged file changes nothing.
    CAutoDeletionMessages read;
    readRules(in, &read.incoming);
    readRules(in, &read.outgoing);
    error = ConfFile::streamError(in, damagedText());
    if (error.isEmpty())
        *target = read;
    return error;
}

QString CAutoDeletionMessages::load()
{
    NIRTA_TRACE;
    return ConfFile::load(
        Global::autoDeletionFile(), category, QStringLiteral("Ошибка загрузки настроек автоудаления сообщений"),
        [this] { *this = CAutoDeletionMessages(); }, [this](const QByteArray &payload) { return fromPayload(payload, this); });
}

QString CAutoDeletionMessages::save() const
{
    NIRTA_TRACE;
    return ConfFile::save(Global::autoDeletionFile(), payload(), category,
                          QStringLiteral("Ошибка сохранения настроек автоудаления сообщений. %1"));
}
