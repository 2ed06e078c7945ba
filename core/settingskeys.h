#pragma once

#include "core/rangedsetting.h"
#include "core/setting.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

// Every key of the three settings files, declared once with its file and default. To add
// a key, declare an object here; code reads it with value() and writes a CSetting with set().
//
// The ranged integer keys of settings.ini are CRangedSetting: one object per key for the
// whole process, whose first use reads, checks and, when needed, writes back the value;
// a change takes effect at the next start. All other keys are CSetting<T>: cached, and
// read again when the file changes.
namespace Keys {

// === settings.ini ==========================================================================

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

// The working protocol page: how often the transport's protocol file is followed, how many
// lines it keeps, and the backgrounds of warning and error lines ("#AARRGGBB").
inline const CRangedSetting protocolUpdateInterval{"Details/protocolUpdateInterval", 1000, 100, 60000};
inline const CRangedSetting protocolLimit{"Details/protocolLimit", 2048, 100, 32768};
inline CSetting<QString> protocolWarningColor{CSettingsFile::Technical, "Details/protocolWarningColor",
                                              QStringLiteral("#aaffeeaa")};
inline CSetting<QString> protocolErrorColor{CSettingsFile::Technical, "Details/protocolErrorColor",
                                            QStringLiteral("#aaffaaaa")};

// Messages
inline const CRangedSetting copyBlockSizeKb{"Details/copyBlockSizeKb", 2048, 1, 65536};
inline const CRangedSetting maxContextMenuAbonents{"Details/CNewMessageDialog_maxContextMenuAbonents", 40, 1, 1000};
inline const CRangedSetting maxContextMenuAttaches{"Details/CNewMessageDialog_maxContextMenuAttaches", 40, 1, 1000};
inline const CRangedSetting copySleep{"Details/copySleep", 10, 1, 1000};
inline const CRangedSetting messagesDeadlineCheckInterval{"Details/messagesDeadlineCheckInterval", 30000, 5000, 300000};
inline const CRangedSetting messagesAutodeleteCheckInterval{"Details/messagesAutodeleteCheckInterval", 500, 100, 300000};
inline const CRangedSetting maxTooltipRowsCount{"Details/maxTooltipRowsCount", 30, 1, 1000};

// Notifications
// The pause before a repeating notification sound plays again.
inline const CRangedSetting soundRepeatTimeout{"Details/soundRepeatTimeout", 1000, 0, 60000};
inline const CRangedSetting defaultNotificationBlinkInterval{"Details/defaultNotificationBlinkInterval", 1000, 100,
                                                             60000};


// Abonent online states: how long the transport's last query or answer tells the state.
inline const CRangedSetting transportAbonentOnlineActualTime{"Details/transportAbonentOnlineActualTime", 1200, 120,
                                                             7200};

// Daemon links
inline const CRangedSetting ipcProtocolMaxStopTime{"Details/ipcProtocolMaxStopTime", 1500, 100, 5000};
// The daemons' side of a link: the worker threads that host every connection, and what a
// connection may cost before its handshake is done.
inline const CRangedSetting ipcServerThreads{"Details/ipcServerThreads", 4, 1, 32};
inline const CRangedSetting ipcHandshakeTimeout{"Details/ipcHandshakeTimeout", 5000, 100, 60000};
inline const CRangedSetting ipcHandshakeMaxFrameLength{"Details/ipcHandshakeMaxFrameLength", 65536, 1024, 1048576};
inline const CRangedSetting ipcHandshakesPerUser{"Details/ipcHandshakesPerUser", 8, 1, 1000};
inline const CRangedSetting ipcHandshakesTotal{"Details/ipcHandshakesTotal", 64, 1, 10000};
// Connections of one user with the handshake done; an interface holds one per daemon.
inline const CRangedSetting ipcConnectionsPerUser{"Details/ipcConnectionsPerUser", 32, 1, 1000};
inline const CRangedSetting securityDaemonIpcPort{"Ports/securityDaemonIpc", 18010, 1025, 65535};
inline const CRangedSetting transportIpcPort{"Ports/transportIpc", 18011, 1025, 65535};
// How often the transport stand-in tells its clients it is alive.
inline const CRangedSetting stillAliveInterval{"Transport/stillAliveInterval", 5000, 200, 60000};
inline const CRangedSetting ipcConnectTimeout{"Details/ipcConnectTimeout", 1000, 100, 10000};

// The transport stand-in's link to other stations over the IP channel: the port and address
// it listens on ("0.0.0.0" for every address, as a station of a network needs), how often it
// polls its correspondents, and how long it waits before it tries a failed station again
// (doubled at each failure up to the longest wait).
inline const CRangedSetting transportStationPort{"Ports/transportStation", 18020, 1025, 65535};
inline CSetting<QString> transportStationAddress{CSettingsFile::Technical, "Transport/stationAddress", QStringLiteral("0.0.0.0")};
inline const CRangedSetting transportPollInterval{"Transport/pollInterval", 60000, 1000, 3600000};
inline const CRangedSetting transportRetryMin{"Transport/retryMin", 1000, 100, 60000};
inline const CRangedSetting transportRetryMax{"Transport/retryMax", 30000, 100, 600000};
// How often the station looks through its trees for work no request announced (messages
// written while it was down, or by another program).
inline const CRangedSetting transportScanInterval{"Transport/scanInterval", 30000, 1000, 600000};
// What a connection from another station may cost before it has said who it is: how many
// such connections one address and all addresses together may hold (one beyond either is
// closed at once), and how long, counted from the accept, its TLS handshake and hello may
// take in all.
inline const CRangedSetting transportPreHelloPerAddress{"Transport/preHelloPerAddress", 8, 1, 1000};
inline const CRangedSetting transportPreHelloTotal{"Transport/preHelloTotal", 64, 1, 10000};
inline const CRangedSetting transportHelloTimeout{"Transport/helloTimeout", 15000, 1000, 300000};

// The transport's state in the status bar, its service control and automatic restart
inline CSetting<QString> transportStateOn{CSettingsFile::Technical, "Details/transportStateOn", QStringLiteral("#1bbc18")};
inline CSetting<QString> transportStateOff{CSettingsFile::Technical, "Details/transportStateOff", QString()};
inline CSetting<QString> transportStateNotRespond{CSettingsFile::Technical, "Details/transportStateNotRespond",
                                                 QStringLiteral("#c33434")};
inline CSetting<bool> transportRestart{CSettingsFile::Technical, "Details/transportRestart", true};
inline const CRangedSetting transportRestartMaxAttempts{"Details/transportRestartMaxAttempts", 666, 0, 666};
inline const CRangedSetting transportRestartTimeout{"Details/transportRestartTimeout", 3000, 1000, 60000};
inline const CRangedSetting transportMaxResponseTimeout{"Details/transportMaxResponseTimeout", 30, 10, 600};
inline const CRangedSetting transportControlTimeout{"Details/transportControlTimeout", 1000, 200, 10000};
inline const CRangedSetting transportCheckInterval{"Details/transportCheckInterval", 5000, 2500, 30000};
inline const CRangedSetting transportSpeedUpdateTimeout{"Details/transportSpeedUpdateTimeout", 1000, 100, 5000};
inline const CRangedSetting ipcClientThreadStopTimeout{"Details/ipcClientThreadStopTimeout", 1000, 100, 10000};
inline const CRangedSetting securityDaemonConnectTimeout{"Details/securityDaemonClientProtocolConnectTimeout", 2000, 100, 5000};
inline const CRangedSetting securityDaemonThreadStartTimeout{"Details/securityDaemonClientThreadStartTimeout", 1000, 100, 5000};
inline const CRangedSetting securityDaemonThreadStopTimeout{"Details/securityDaemonClientThreadStopTimeout", 1000, 100, 5000};
inline const CRangedSetting securityDaemonResponseTimeout{"Details/securityDaemonClientProtocolResponseTimeout", 5000, 100, 60000};
// Read again on every export: an export may be started with a longer limit without a restart.
inline const CRangedSetting securityDaemonLogsExportResponseTimeout{"Details/securityDaemonLogsExportResponseTimeout", 60000, 1000, 300000};
// How long settings the security daemon lost with its connection wait before they are sent again.
inline const CRangedSetting securityDaemonSettingsRetryInterval{"Details/securityDaemonSettingsRetryInterval", 5000, 100, 600000};
// The secret both ends of a daemon link prove they know; absent means the built-in one.
inline CSetting<QString> handshakeSecret{CSettingsFile::Technical, "Security/handshakeSecret", QString(),
                                         CSettingBase::LeaveAbsent};

// Logging. "Debug/all" opens every kind and traces functions; it is read once per process,
// at the first function trace.
inline CSetting<bool> debugAll{CSettingsFile::Technical, "Debug/all", false};
// The switch of one debug kind ("Debug/ipcData", ...), nullptr for kind 0, which is always
// written, and for a kind there is not.
CSetting<bool> *debugKind(int kind);

// Interface
inline CSetting<QString> applicationStyle{CSettingsFile::Technical, "Details/applicationStyle",
                                          QStringLiteral("Fusion")};
inline CSetting<bool> abonentsDetailedSettingsCheck{CSettingsFile::Technical, "Details/abonentsDetailedSettingsCheck",
                                                    true};
inline CSetting<QString> attachFilters{
    CSettingsFile::Technical, "Details/CNewMessageDialog_attachFilters",
    QStringLiteral(
        "Все файлы (*);;Документы (*.txt *.pdf *.doc *.docx *.odt *.oft *odp *ofp *.docm *.docxm *.pptx *.ppt *.dotx "
        "*.dotm *.fb2 *.wri *.wps *.rtf);;Электронные таблицы (*.csv *.ods *.ots *.sxc *.stc *.xlsx *.xltm *.xltx *.xls "
        "*.xlsm *.xltm *.xlm *.xlw *.xlk *.et *.ett *.wps);;Архивы (*.zip *.rar *.tar *.gz *.tgz *.bz2 *.xz *.bzip "
        "*.gzip *.lzip *.7z *.iso *.deb *.rpm);;Изображения (*.jpg *.jpeg *.png *.psd *.tga *.tif *.svg *.gif *.bmp "
        "*.ico *.xcf *.xcf.*);;Медиа файлы (*.mp3 *.wav *.avi *.mkv *.mp4 *.mpg *.mpeg *.aac *.wma *.wmv *.m1v *.mpa "
        "*.mp3 *.m3u *.mov *.3gp *.flac *.alac *.webm *.vob *.flv *.ogg *.midi);;Нирта - настройки (*.settings "
        "*.abonents *.conf);;Нирта - логи (*.logs *.log)")};
inline CSetting<QString> messageReceivingColor{CSettingsFile::Technical, "Details/messageReceivingColor",
                                               QStringLiteral("#aaaaaaff")};
inline CSetting<QString> messageSendingColor{CSettingsFile::Technical, "Details/messageSendingColor",
                                             QStringLiteral("#aaaaffaa")};
inline CSetting<QString> messagePauseColor{CSettingsFile::Technical, "Details/messagePauseColor",
                                           QStringLiteral("#aaffeeaa")};
inline CSetting<QString> defaultNotificationColor1{CSettingsFile::Technical, "Details/defaultNotificationColor1",
                                                   QStringLiteral("#32ff32")};
inline CSetting<QString> defaultNotificationColor2{CSettingsFile::Technical, "Details/defaultNotificationColor2",
                                                   QStringLiteral("#ff3232")};
// The operator names offered when a message is processed: whether a name given is kept, and
// how many are kept (read anew at each name, so that an edited file counts at once).
inline CSetting<bool> saveLastOperatorNames{CSettingsFile::Technical, "Details/CViewMessageDialog_saveLastNames", true};
inline CSetting<int> maxLastOperatorNames{CSettingsFile::Technical, "Details/CViewMessageDialog_maxLastNames", 10, 5, 50};

// Journals page: the background of a row by its secrecy level (ARGB names, read once per
// process) and how often the open journal looks for new rows.
inline CSetting<QString> journalColor0{CSettingsFile::Technical, "Details/journalColor_0", QStringLiteral("#88e6faff")};
inline CSetting<QString> journalColor1{CSettingsFile::Technical, "Details/journalColor_1", QStringLiteral("#88d2ffd2")};
inline CSetting<QString> journalColor2{CSettingsFile::Technical, "Details/journalColor_2", QStringLiteral("#88ffffd2")};
inline CSetting<QString> journalColor3{CSettingsFile::Technical, "Details/journalColor_3", QStringLiteral("#88ffd2d2")};
inline const CRangedSetting journalUpdateTime{"Details/journalUpdateTime", 5000, 500, 3600000};
// Journals: names longer than this get their full text as a tool tip; the page background
// behind the rendered print preview.
inline const CRangedSetting abonentsModelTooltipMinLength{"Details/abonentsModelTooltipMinLength", 30, 1, 1000};
inline CSetting<QString> printingRenderBackgroundColor{CSettingsFile::Technical, "Details/PrintingRenderBackgroundColor",
                                                       QStringLiteral("#dddddd")};

// === generalSettings.ini: the operator's choices in the settings dialog ====================
// What the abonent availability list shows: 0 abonents, 1 groups, 2 both.
inline CSetting<int> onlineAbonentsType{CSettingsFile::General, "onlineAbonentsType", 0, 0, 2};
inline CSetting<bool> onlyOnlineAbonents{CSettingsFile::General, "onlyOnlineAbonents", false};
inline CSetting<bool> onlyActualAbonents{CSettingsFile::General, "onlyActualAbonents", false};
inline CSetting<bool> onlyDirectAbonents{CSettingsFile::General, "onlyDirectAbonents", false};
inline CSetting<bool> queryOperatorName{CSettingsFile::General, "queryOperatorName", true};
inline CSetting<bool> closeChildWindows{CSettingsFile::General, "closeChildWindows", false};
// Days after which the logs are deleted; 0 keeps them.
inline CSetting<int> autoDeleteLogs{CSettingsFile::General, "autoDeleteLogs", 30, 0, INT_MAX};
inline CSetting<bool> checkFreeSpace{CSettingsFile::General, "checkFreeSpace", true};
inline CSetting<bool> closeConfirmation{CSettingsFile::General, "closeConfirmation", false};
inline CSetting<bool> saveChildWindowsPositions{CSettingsFile::General, "saveChildWindowsPositions", false};
inline CSetting<bool> autoApplyInNewMessage{CSettingsFile::General, "autoApplyInNewMessage", false};
inline CSetting<bool> deadline{CSettingsFile::General, "deadline", false};
// Minutes from now to the deadline a new message starts with.
inline CSetting<int> deadlineOffset{CSettingsFile::General, "deadlineOffset", 60};
// Minutes an outgoing copy may wait before the panel says so, once per message; 0 never.
inline CSetting<int> waitingAlertMinutes{CSettingsFile::General, "waitingAlertMinutes", 15, 0, 10080};
// Minutes before an unprocessed incoming message's deadline that the panel reminds of it; 0 never.
inline CSetting<int> deadlineReminderMinutes{CSettingsFile::General, "deadlineReminderMinutes", 30, 0, 10080};

// === ui.ini: what the interface remembers between runs =====================================
// Geometry is kept as QVariant: a value of another type than QPoint or QSize is ignored.
inline CSetting<QVariant> mainWindowPos{CSettingsFile::Ui, "MainWindow/pos", QVariant(), CSettingBase::LeaveAbsent};
inline CSetting<QVariant> mainWindowSize{CSettingsFile::Ui, "MainWindow/size", QVariant(), CSettingBase::LeaveAbsent};
inline CSetting<bool> mainWindowMaximized{CSettingsFile::Ui, "MainWindow/maximized", false};
inline CSetting<QByteArray> mainWindowSplitter{CSettingsFile::Ui, "MainWindow/splitter", QByteArray()};
inline CSetting<QByteArray> mainWindowChannelsHeader{CSettingsFile::Ui, "MainWindow/channelsHeader", QByteArray(),
                                                     CSettingBase::LeaveAbsent};
// The side panel shown: 0 none, 1 to 4 a panel.
inline CSetting<int> mainWindowTab{CSettingsFile::Ui, "MainWindow/tab", 0, 0, 4};

inline CSetting<QByteArray> messagesSplitterLeft{CSettingsFile::Ui, "CMessagesWidget/splitterLeft", QByteArray(),
                                                 CSettingBase::LeaveAbsent};
inline CSetting<QByteArray> messagesSplitterRight{CSettingsFile::Ui, "CMessagesWidget/splitterRight", QByteArray(),
                                                  CSettingBase::LeaveAbsent};
inline CSetting<QByteArray> messagesHeader{CSettingsFile::Ui, "CMessagesWidget/header", QByteArray(),
                                           CSettingBase::LeaveAbsent};
inline CSetting<bool> messagesDisplayAbonents{CSettingsFile::Ui, "CMessagesWidget/displayAbonents", false};
inline CSetting<QString> lastSaveDir{CSettingsFile::Ui, "CMessagesWidget-CViewMessageDialog/lastSaveDir", QString(),
                                     CSettingBase::LeaveAbsent};

inline CSetting<QVariant> viewMessagePos{CSettingsFile::Ui, "CViewMessageDialog/pos", QVariant(),
                                         CSettingBase::LeaveAbsent};
inline CSetting<QVariant> viewMessageSize{CSettingsFile::Ui, "CViewMessageDialog/size", QVariant(),
                                          CSettingBase::LeaveAbsent};
inline CSetting<bool> viewMessageMaximized{CSettingsFile::Ui, "CViewMessageDialog/maximized", false,
                                           CSettingBase::LeaveAbsent};
inline CSetting<int> viewMessageTab{CSettingsFile::Ui, "CViewMessageDialog/tabWidgwt", 0, CSettingBase::LeaveAbsent};

inline CSetting<QVariant> newMessagePos{CSettingsFile::Ui, "CNewMessageDialog/pos", QVariant(),
                                        CSettingBase::LeaveAbsent};
inline CSetting<QVariant> newMessageSize{CSettingsFile::Ui, "CNewMessageDialog/size", QVariant(),
                                         CSettingBase::LeaveAbsent};
inline CSetting<bool> newMessageMaximized{CSettingsFile::Ui, "CNewMessageDialog/maximized", false,
                                          CSettingBase::LeaveAbsent};
inline CSetting<QStringList> lastReceivers{CSettingsFile::Ui, "CNewMessageDialog/lastReceivers", QStringList(),
                                           CSettingBase::LeaveAbsent};
// The compressed favourite abonents and groups of the receivers' filter.
inline CSetting<QByteArray> favorites{CSettingsFile::Ui, "CNewMessageDialog/favorites", QByteArray(),
                                      CSettingBase::LeaveAbsent};
inline CSetting<QString> lastAttachDir{CSettingsFile::Ui, "CAttachesDialog/lastAttachDir", QString(),
                                       CSettingBase::LeaveAbsent};

inline CSetting<QVariant> defaultNotificationPos{CSettingsFile::Ui, "CDefaultNotificationWindow/pos", QVariant(),
                                                 CSettingBase::LeaveAbsent};
inline CSetting<QVariant> defaultNotificationSize{CSettingsFile::Ui, "CDefaultNotificationWindow/size", QVariant(),
                                                  CSettingBase::LeaveAbsent};

inline CSetting<QByteArray> settingsWindowSplitter{CSettingsFile::Ui, "CWindowSettingsWidget/splitter", QByteArray(),
                                                   CSettingBase::LeaveAbsent};
inline CSetting<bool> settingsWindowExtended{CSettingsFile::Ui, "CWindowSettingsWidget/displayExtended", false};
// The name of the settings page shown last.
inline CSetting<QString> settingsWindowCurrent{CSettingsFile::Ui, "CWindowSettingsWidget/currentSetting", QString(),
                                               CSettingBase::LeaveAbsent};
// Where settings bundles were last exported to or imported from.
inline CSetting<QString> settingsExportDir{CSettingsFile::Ui, "CGeneralSettingsWidget/exportImportDirPath", QString(),
                                           CSettingBase::LeaveAbsent};
inline CSetting<QString> logsExportDir{CSettingsFile::Ui, "CGeneralSettingsWidget/exportLogsDirPath", QString(),
                                       CSettingBase::LeaveAbsent};

// The operator names given when messages were processed, the earliest first.
inline CSetting<QStringList> lastOperatorNames{CSettingsFile::Ui, "CViewMessageDialog/lastComputerNames", QStringList(),
                                               CSettingBase::LeaveAbsent};

// The address-book pages and their dialogs.
inline CSetting<QString> abonentsExportDir{CSettingsFile::Ui, "CAbonentsSettingsWidget/lastExporPath", QString(),
                                          CSettingBase::LeaveAbsent};
inline CSetting<QByteArray> abonentsHeader{CSettingsFile::Ui, "CAbonentsDialog/header", QByteArray(),
                                           CSettingBase::LeaveAbsent};
inline CSetting<bool> abonentExtendedSettings{CSettingsFile::Ui, "CAbonentsDialog/extendedSettings", false,
                                              CSettingBase::LeaveAbsent};
inline CSetting<QString> lastTransitAbonent{CSettingsFile::Ui, "CAbonentsDialog/lastTransitAbonent", QString(),
                                            CSettingBase::LeaveAbsent};
inline CSetting<QByteArray> abonentsImportHeader{CSettingsFile::Ui, "CAbonentsImportDialog/header", QByteArray(),
                                                 CSettingBase::LeaveAbsent};
inline CSetting<QVariant> abonentsImportSize{CSettingsFile::Ui, "CAbonentsImportDialog/size", QVariant(),
                                             CSettingBase::LeaveAbsent};

// The journals page: the journal and period shown, the range, the splitter, colouring,
// every view's header, and the statistics' three groupings.
inline CSetting<int> journalsJournalIndex{CSettingsFile::Ui, "CJournalsWidget/journalIndex", 0, 0, 4};
inline CSetting<int> journalsPeriodIndex{CSettingsFile::Ui, "CJournalsWidget/periodIndex", 0, 0, 4};
inline CSetting<QVariant> journalsDateFrom{CSettingsFile::Ui, "CJournalsWidget/dateFrom", QVariant(),
                                           CSettingBase::LeaveAbsent};
inline CSetting<QVariant> journalsDateTo{CSettingsFile::Ui, "CJournalsWidget/dateTo", QVariant(),
                                         CSettingBase::LeaveAbsent};
inline CSetting<QByteArray> journalsSplitter{CSettingsFile::Ui, "CJournalsWidget/splitter", QByteArray(),
                                             CSettingBase::LeaveAbsent};
inline CSetting<bool> journalsColors{CSettingsFile::Ui, "CJournalsWidget/colors", true};
inline CSetting<bool> journalsAlternativeRowColor{CSettingsFile::Ui, "CJournalsWidget/alternativeRowColor", true};
inline CSetting<QByteArray> journalsInputHeader{CSettingsFile::Ui, "CJournalsWidget/inputMessageheader", QByteArray(),
                                                CSettingBase::LeaveAbsent};
inline CSetting<QByteArray> journalsOutputHeader{CSettingsFile::Ui, "CJournalsWidget/outputMessageheader", QByteArray(),
                                                 CSettingBase::LeaveAbsent};
inline CSetting<QByteArray> journalsTransitHeader{CSettingsFile::Ui, "CJournalsWidget/transitMessageheader",
                                                  QByteArray(), CSettingBase::LeaveAbsent};
inline CSetting<QByteArray> journalsActionsHeader{CSettingsFile::Ui, "CJournalsWidget/actionsUserheader", QByteArray(),
                                                  CSettingBase::LeaveAbsent};
inline CSetting<QByteArray> journalsStatisticsHeader{CSettingsFile::Ui, "CJournalsWidget/statisticsheader",
                                                     QByteArray(), CSettingBase::LeaveAbsent};
inline CSetting<int> journalsStatisticsComboBox0{CSettingsFile::Ui, "CJournalsWidget/statisticsComboBox0", 0, 0, 3};
inline CSetting<int> journalsStatisticsComboBox1{CSettingsFile::Ui, "CJournalsWidget/statisticsComboBox1", 0, 0, 3};
inline CSetting<int> journalsStatisticsComboBox2{CSettingsFile::Ui, "CJournalsWidget/statisticsComboBox2", 0, 0, 3};
// Where the last journal was exported for spreadsheets.
inline CSetting<QString> excelLastPath{CSettingsFile::Ui, "CPrintingPreview/excelLastPath", QString(),
                                       CSettingBase::LeaveAbsent};
// Whether the operator last exported for spreadsheets in UTF-8 rather than Windows-1251.
inline CSetting<bool> excelUtf8{CSettingsFile::Ui, "CPrintingPreview/excelUtf8", false};

// A plug-in window's geometry, under the object name of the plug-in's widget.
inline const CSettingFamily<QVariant> pluginWindowPos{CSettingsFile::Ui, "", "/pos", QVariant(),
                                                      CSettingBase::LeaveAbsent};
inline const CSettingFamily<QVariant> pluginWindowSize{CSettingsFile::Ui, "", "/size", QVariant(),
                                                       CSettingBase::LeaveAbsent};
inline const CSettingFamily<bool> pluginWindowMaximized{CSettingsFile::Ui, "", "/maximized", false,
                                                        CSettingBase::LeaveAbsent};

// The journals' print preview: paper (a QPageSize::PageSizeId), orientation, margins in
// millimetres, font size, the columns of each journal and the row shading.
inline CSetting<int> printingPaperSize{CSettingsFile::Ui, "CPrintingPreview/size", 0, 0, 117};
inline CSetting<bool> printingLandscape{CSettingsFile::Ui, "CPrintingPreview/landscape", true};
inline CSetting<int> printingTabLeft{CSettingsFile::Ui, "CPrintingPreview/tabLeft", 10, 0, 100};
inline CSetting<int> printingTabRight{CSettingsFile::Ui, "CPrintingPreview/tabRight", 10, 0, 100};
inline CSetting<int> printingTabTop{CSettingsFile::Ui, "CPrintingPreview/tabTop", 10, 0, 100};
inline CSetting<int> printingTabBottom{CSettingsFile::Ui, "CPrintingPreview/tabBottom", 10, 0, 100};
inline CSetting<int> printingSizeText{CSettingsFile::Ui, "CPrintingPreview/sizeText", 8, 4, 30};
inline CSetting<QByteArray> printingInputHeader{CSettingsFile::Ui, "CPrintingPreview/inputHeader", QByteArray(),
                                                CSettingBase::LeaveAbsent};
inline CSetting<QByteArray> printingOutputHeader{CSettingsFile::Ui, "CPrintingPreview/outputHeader", QByteArray(),
                                                 CSettingBase::LeaveAbsent};
inline CSetting<QByteArray> printingTransitHeader{CSettingsFile::Ui, "CPrintingPreview/transitHeader", QByteArray(),
                                                  CSettingBase::LeaveAbsent};
inline CSetting<QByteArray> printingActionHeader{CSettingsFile::Ui, "CPrintingPreview/actionHeader", QByteArray(),
                                                 CSettingBase::LeaveAbsent};
inline CSetting<QByteArray> printingStatisticsHeader{CSettingsFile::Ui, "CPrintingPreview/statisticsHeader",
                                                     QByteArray(), CSettingBase::LeaveAbsent};
inline CSetting<bool> printingAlternativeRowColor{CSettingsFile::Ui, "CPrintingPreview/alternativeRowColor", true};
inline CSetting<QString> printingLastPath{CSettingsFile::Ui, "CPrintingPreview/lastPath", QString(),
                                          CSettingBase::LeaveAbsent};

} // namespace Keys
