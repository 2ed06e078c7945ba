#include "ui/cwindowcontext.h"

#include "plugins/cchannelsplugin.h"

CChannelsPlugin *CWindowContext::channelPlugin(int channelType) const
{
    for (CChannelsPlugin *plugin : channelPlugins()) {
        if (plugin->channelType() == channelType)
            return plugin;
    }
    return nullptr;
}
