#pragma once

#include "core/rangedsetting.h"

// The ranged integer keys of settings.ini. One object per key for the whole process:
// its first use reads, checks and, when needed, writes back the value.
namespace Keys {

// Writing and permissions
inline const CRangedSetting maxWritingTime{"Details/maxWritingTime", 5000, 100, 10000};
inline const CRangedSetting filePermissions{"Permissions/filePermissions", 0x6660, 0x6000, 0x6666};
inline const CRangedSetting dirPermissions{"Permissions/dirPermissions", 0x7770, 0x7111, 0x7777};

// Single-instance guard and relay
inline const CRangedSetting singleAppIpcPort{"Ports/singleAppIpcPort", 18012, 1025, 65535};
inline const CRangedSetting singleProtectConnectTimeout{"Details/singleProtectConnectTimeout", 1000, 100, 30000};
inline const CRangedSetting singleProtectReconnectTimeout{"Details/singleProtectReconnectTimeout", 5000, 100, 60000};
inline const CRangedSetting ipcSocketMaxWriteTime{"Details/ipcSocketMaxWriteTime", 1000, 100, 5000};

// Main window
inline const CRangedSetting toolbarStyle{"Details/toolbarStyle", 3, 0, 4};
inline const CRangedSetting messagesFontSizeModifier{"Details/messagesFontSizeModifier", 0, -5, 20};
inline const CRangedSetting previewStateChangeTimeout{"Details/previewStateChangeTimeout", 2000, 0, 60000};
inline const CRangedSetting freeSpaceCheckInterval{"Details/freeSpaceCheckInterval", 300000, 30000, 3600000};
inline const CRangedSetting secrecyChangeCheckInterval{"Details/secrecyChangeCheckInterval", 30000, 1000, 3600000};
inline const CRangedSetting freeSpaceCheckMb{"Details/freeSpaceCheckMb", 1024, 10, 1048576};

// Messages
inline const CRangedSetting copyBlockSizeKb{"Details/copyBlockSizeKb", 2048, 1, 65536};
inline const CRangedSetting maxContextMenuAbonents{"Details/CNewMessageDialog_maxContextMenuAbonents", 40, 1, 1000};
inline const CRangedSetting maxContextMenuAttaches{"Details/CNewMessageDialog_maxContextMenuAttaches", 40, 1, 1000};
inline const CRangedSetting copySleep{"Details/copySleep", 10, 1, 1000};
inline const CRangedSetting messagesDeadlineCheckInterval{"Details/messagesDeadlineCheckInterval", 30000, 5000, 300000};
inline const CRangedSetting messagesAutodeleteCheckInterval{"Details/messagesAutodeleteCheckInterval", 500, 100, 300000};
inline const CRangedSetting maxTooltipRowsCount{"Details/maxTooltipRowsCount", 30, 1, 1000};

// Notifications
inline const CRangedSetting defaultNotificationBlinkInterval{"Details/defaultNotificationBlinkInterval", 1000, 100,
                                                             60000};


// Daemon links
inline const CRangedSetting ipcProtocolMaxStopTime{"Details/ipcProtocolMaxStopTime", 1500, 100, 5000};
// The daemons' side of a link: the worker threads that host every connection, and what a
// connection may cost before its handshake is done.
inline const CRangedSetting ipcServerThreads{"Details/ipcServerThreads", 4, 1, 32};
inline const CRangedSetting ipcHandshakeTimeout{"Details/ipcHandshakeTimeout", 5000, 100, 60000};
inline const CRangedSetting ipcHandshakeMaxFrameLength{"Details/ipcHandshakeMaxFrameLength", 65536, 1024, 1048576};
inline const CRangedSetting ipcHandshakesPerUser{"Details/ipcHandshakesPerUser", 8, 1, 1000};
inline const CRangedSetting ipcHandshakesTotal{"Details/ipcHandshakesTotal", 64, 1, 10000};
inline const CRangedSetting securityDaemonIpcPort{"Ports/securityDaemonIpc", 18010, 1025, 65535};
inline const CRangedSetting transportIpcPort{"Ports/transportIpc", 18011, 1025, 65535};
inline const CRangedSetting ipcConnectTimeout{"Details/ipcConnectTimeout", 1000, 100, 10000};
inline const CRangedSetting ipcClientThreadStopTimeout{"Details/ipcClientThreadStopTimeout", 1000, 100, 10000};
inline const CRangedSetting securityDaemonConnectTimeout{"Details/securityDaemonClientProtocolConnectTimeout", 2000, 100, 5000};
inline const CRangedSetting securityDaemonThreadStartTimeout{"Details/securityDaemonClientThreadStartTimeout", 1000, 100, 5000};
inline const CRangedSetting securityDaemonThreadStopTimeout{"Details/securityDaemonClientThreadStopTimeout", 1000, 100, 5000};
inline const CRangedSetting securityDaemonResponseTimeout{"Details/securityDaemonClientProtocolResponseTimeout", 5000, 100, 60000};
// Read again on every export: an export may be started with a longer limit without a restart.
inline const CRangedSetting securityDaemonLogsExportResponseTimeout{"Details/securityDaemonLogsExportResponseTimeout", 60000, 1000, 300000};

} // namespace Keys
