#include "messages/cmessagedirsmodel.h"

#include "app/global.h"

QDir CMessageDirsModel::dir(MessageDirType dirType, int secrecyLevel)
{
    const QString name = messageDirTypeDirName(dirType);
    if (name.isEmpty())
        return QDir(Global::baseDir().absoluteFilePath(QStringLiteral("messages/")));
    return QDir(Global::messagesDir(secrecyLevel).absoluteFilePath(name));
}
