/*
 * Maps a tree's enumeration value to the name the operator sees; any other number, including a
 * negative one, gives an empty string.
 */
#include "messages/messagedirtype.h"

QString messageDirTypeName(int type)
{
    switch (type) {
    case Incomplete:
        return QStringLiteral("Принимаемые");
    case Input:
        return QStringLiteral("Входящие");
    case Output:
        return QStringLiteral("Исходящие");
    case Draft:
        return QStringLiteral("Черновики");
    case Transit:
        return QStringLiteral("Транзитные");
    }
    return QString();
}
