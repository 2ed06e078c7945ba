#pragma once

// One entry of a logs export archive as the export writes it: the name and the content
// through a pinned stream, compressed, as one byte-array record.

#include "formats/datastream.h"

#include <QByteArray>
#include <QDataStream>
#include <QString>

namespace LogsArchiveTest {

inline QByteArray packedEntry(const QString &name, const QByteArray &content)
{
    QByteArray record;
    QDataStream out(&record, QIODevice::WriteOnly);
    Global::pinStream(out);
    out << name << content;
    QByteArray packed;
    QDataStream outer(&packed, QIODevice::WriteOnly);
    Global::pinStream(outer);
    outer << qCompress(record);
    return packed;
}

} // namespace LogsArchiveTest
