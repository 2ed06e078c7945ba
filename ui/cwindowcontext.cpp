/*
 * Gives the shared window context its default operator-name prompt, marks incoming messages
 * processed through the actions object, and finds a loaded channel plug-in by its channel type.
 */
#include "ui/cwindowcontext.h"

#include "core/settingskeys.h"
#include "gui/messagebox.h"
#include "messages/cmessagesactions.h"
#include "plugins/cchannelsplugin.h"
#include "settingsui/cinputnamedialog.h"

CWindowContext::CWindowContext(QObject *parent) : QObject(parent)
{
    // The default prompt is a modal name dialog; a window or test may assign its own. On cancel it
    // returns false and leaves name untouched.
    askOperatorName = [](QWidget *parent, QString *name) {
        CInputNameDialog dialog(parent);
        if (dialog.exec() != QDialog::Accepted)
            return false;
        *name = dialog.fio();
        return true;
    };
}

void CWindowContext::processMessages(QWidget *parent, const QStringList &messageIds)
{
    if (messageIds.isEmpty() || !actions)
        return;
    QString name;
    // The name is asked only when the setting says so; if the operator cancels, no message is
    // touched.
    if (Keys::queryOperatorName.value() && !askOperatorName(parent, &name))
        return;
    const QString error = actions->process(messageIds, name);
    if (!error.isEmpty())
        Global::warningBox(parent, error);
}

CChannelsPlugin *CWindowContext::channelPlugin(int channelType) const
{
    for (CChannelsPlugin *plugin : channelPlugins()) {
        if (plugin->channelType() == channelType)
            return plugin;
    }
    return nullptr;
}
