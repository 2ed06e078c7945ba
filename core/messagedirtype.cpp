/*
 * Maps a message directory type to its folder name, display name, tooltip, icon resource path and
 * adjective, all from one static table indexed by type.
 */
#include "core/messagedirtype.h"

namespace {

struct DirTypeInfo
{
    const char *dirName;
    const char *name;
    const char *toolTip;
    const char *icon;
    const char *adjective;
};

const DirTypeInfo *info(int type)
{
    // One row per type, in type order; three rows have an empty tooltip, which comes back as an
    // empty string.
    static const DirTypeInfo table[messageDirTypesCount] = {
        {"incomplete/", "Принимаемые", "Еще не полностью принятые входящие сообщения (включая транзитные)",
         ":/images/incomplete.png", "принимаемое"},
        {"input/", "Входящие", "", ":/images/input.png", "входящее"},
        {"output/", "Исходящие", "", ":/images/output.png", "исходящее"},
        {"draft/", "Черновики", "", ":/images/draft.png", "черновое"},
        {"transit/", "Транзитные", "Транзитные исходящие сообщения", ":/images/transit.png", "транзитное"},
    };
    // A type that isMessageDirType rejects gets null, and each accessor then returns an empty
    // string.
    return isMessageDirType(type) ? &table[type] : nullptr;
}

} // namespace

QString messageDirTypeName(int type)
{
    const DirTypeInfo *i = info(type);
    return i ? QString::fromUtf8(i->name) : QString();
}

QString messageDirTypeToolTip(int type)
{
    const DirTypeInfo *i = info(type);
    return i ? QString::fromUtf8(i->toolTip) : QString();
}

QString messageDirTypeIconPath(int type)
{
    const DirTypeInfo *i = info(type);
    // Resource paths and folder names are ASCII and read as Latin-1; the Cyrillic texts are
    // decoded as UTF-8.
    return i ? QString::fromLatin1(i->icon) : QString();
}

QString messageDirTypeDirName(int type)
{
    const DirTypeInfo *i = info(type);
    return i ? QString::fromLatin1(i->dirName) : QString();
}

QString messageDirTypeAdjective(int type)
{
    const DirTypeInfo *i = info(type);
    return i ? QString::fromUtf8(i->adjective) : QString();
}
