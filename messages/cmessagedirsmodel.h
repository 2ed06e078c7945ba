#pragma once

#include "messages/messagedirtype.h"

#include <QDir>

// The message trees of every secrecy level. For now only where they lie on disk; the list
// shown beside the messages grows here.
class CMessageDirsModel
{
public:
    // The tree's directory under the messages directory of the secrecy level; for a value
    // outside the enumeration the messages/ directory under the base directory.
    static QDir dir(MessageDirType dirType, int secrecyLevel);
};
