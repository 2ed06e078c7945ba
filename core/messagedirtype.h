#pragma once

#include <QMetaType>
#include <QString>

// The message trees of a secrecy level; the values travel in packets and task files. The
// fixed underlying type keeps any int read from outside a valid value of the type.
enum MessageDirType : int { Incomplete = 0, Input = 1, Output = 2, Draft = 3, Transit = 4 };
Q_DECLARE_METATYPE(MessageDirType)

constexpr int messageDirTypesCount = 5;

inline bool isMessageDirType(int type)
{
    return type >= Incomplete && type <= Transit;
}

// The display name of a tree ("Входящие", ...); empty for a value outside the enumeration.
QString messageDirTypeName(int type);
// The tree's tool tip; empty for the trees that have none and for unknown values.
QString messageDirTypeToolTip(int type);
// The resource path of the tree's icon (":/images/input.png", ...); empty for unknown values.
// A path and not an icon: the daemons link this code and have no GUI.
QString messageDirTypeIconPath(int type);
// The tree's directory under a level's messages directory ("input/", ...); empty for
// unknown values.
QString messageDirTypeDirName(int type);
// How a message of the tree is called in a sentence ("входящее", "исходящее", ...).
QString messageDirTypeAdjective(int type);
