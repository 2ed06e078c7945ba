/*
 * Helpers for the address-book tests. They build channels and abonents in a CAbonentsModel and
 * read and write whole files. They also write the bytes of one abonents.conf record field by field
 * with the HandBytes writers, so tests can compare the model's output with a layout built apart
 * from it.
 */
#pragma once

#include "abonents/cabonentsmodel.h"
#include "tests/settingsstores/bytes.h"

#include <QFile>
#include <QtTest>

// Building blocks shared by the address-book tests.
namespace AbonentsTest {

using Channel = CAbonentsModel::Channel;

inline Channel channel(qint32 id, const QByteArray &settings, bool enabled = true)
{
    Channel c;
    c.id = id;
    c.enabled = enabled;
    c.settings = settings;
    return c;
}

inline QModelIndex addDirect(CAbonentsModel &model, const QString &name, const QList<Channel> &channels,
                             const QString &summary = QStringLiteral("IP (адрес)"))
{
    return model.addAbonent(name, DirectConnection, QString(), channels, summary);
}

inline QModelIndex addTransit(CAbonentsModel &model, const QString &name, const QString &transit)
{
    return model.addAbonent(name, TransitConnection, transit, {}, CAbonentsModel::transitSettingsSummary(transit));
}

inline QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    // A file that cannot be read and an empty file both give an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // True only when the file opened and every byte was written.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// An abonent record of abonents.conf written by hand from the layout.
inline QByteArray abonentRecord(const QString &name, const QString &key, const QString &transitName,
                                const QString &transitKey, qint8 connectionType, const QList<Channel> &channels,
                                const QString &summary)
{
    using namespace HandBytes;
    // Field order of a record: name, key, transit name and transit key, connection type as one
    // byte, then the channel count.
    QByteArray bytes = str(name) + str(key) + str(transitName) + str(transitKey) + i8(connectionType)
                       + i32(qint32(channels.size()));
    for (const Channel &c : channels)
        bytes += i32(c.id) + flag(c.enabled) + blob(c.settings);
    return bytes + str(summary);
}

} // namespace AbonentsTest
