/*
 * Loads and saves the per-channel enable flags as a versioned QDataStream payload: a version, a
 * count, then an id and flag pair for each channel, in id order. ConfFile::load is given
 * readPayload to read the file's content, and save hands it the bytes of payload.
 */
#include "abonents/cchannelenablesettings.h"

#include "core/conffileio.h"
#include "core/global.h"
#include "core/log.h"
#include "formats/datastream.h"

#include <QDataStream>

namespace {

const QString category = QStringLiteral("CChannelEnableSettings");

QString damagedText()
{
    return QStringLiteral("Файл настроек рабочих каналов поврежден %1").arg(Global::channelsFile());
}

} // namespace

QString CChannelEnableSettings::load()
{
    NIRTA_TRACE;
    // Emptied even for a bad file: what it held is unknown, and a channel missing from the
    // map counts as enabled.
    m_enabled.clear();
    return ConfFile::load(Global::channelsFile(), category, QStringLiteral("Ошибка загрузки настроек рабочих каналов"),
                          [] {}, [this](const QByteArray &payload) { return readPayload(payload); },
                          ConfFile::OpenError::NamesReason);
}

QString CChannelEnableSettings::save() const
{
    NIRTA_TRACE;
    return ConfFile::save(Global::channelsFile(), payload(), category,
                          QStringLiteral("Ошибка сохранения настройки рабочих каналов. %1"));
}

QByteArray CChannelEnableSettings::payload() const
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    Global::pinStream(out);
    // The version leads so that checkVersion in readPayload can reject another layout before
    // reading the count.
    out << fileVersion << qint32(m_enabled.size());
    for (auto it = m_enabled.cbegin(); it != m_enabled.cend(); ++it)
        out << qint32(it.key()) << it.value();
    return bytes;
}

QString CChannelEnableSettings::readPayload(const QByteArray &payload)
{
    m_enabled.clear();
    QDataStream in(payload);
    Global::pinStream(in);
    QString error = ConfFile::checkVersion(in, fileVersion, damagedText());
    if (!error.isEmpty())
        return error;
    qint32 count = 0;
    in >> count;
    QMap<int, bool> read;
    // 5 is the smallest record, a 4-byte id and a 1-byte bool.
    if (ConfFile::checkCount(in, count, 5)) {
        for (qint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
            qint32 id = 0;
            bool enabled = true;
            in >> id >> enabled;
            read.insert(id, enabled);
        }
    }
    // Pairs are collected in a separate map and taken only when the whole stream read well.
    // Together with the clear above, a damaged file leaves no flags.
    error = ConfFile::streamError(in, damagedText());
    if (error.isEmpty())
        m_enabled = read;
    return error;
}
