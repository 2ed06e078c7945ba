#pragma once

#include <QDataStream>

namespace Global {

// Every stream of the system (frames, message files, task and conf files) must produce
// the same bytes as the other programs of the installation, which read Qt 5.11 streams.
constexpr QDataStream::Version streamVersion = QDataStream::Qt_5_11;

inline void pinStream(QDataStream &stream)
{
    stream.setVersion(streamVersion);
    stream.setByteOrder(QDataStream::BigEndian);
}

} // namespace Global
