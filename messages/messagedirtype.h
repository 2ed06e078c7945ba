#pragma once

#include <QMetaType>
#include <QString>

// The message trees of a secrecy level; the values travel in packets and task files.
enum MessageDirType { Incomplete = 0, Input = 1, Output = 2, Draft = 3, Transit = 4 };
Q_DECLARE_METATYPE(MessageDirType)

// The display name of a tree ("Входящие", ...); empty for a value outside the enumeration.
QString messageDirTypeName(int type);
