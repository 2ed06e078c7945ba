#include "app/cgod.h"

#include "app/access.h"
#include "app/applicationclosing.h"
#include "app/global.h"
#include "app/log.h"
#include "app/pluginloader.h"
#include "ipc/ctransportipc.h"
#include "messages/ctasksmanager.h"
#include "notifications/cdefaultnotificationplugin.h"
#include "notifications/cnotificationswidget.h"
#include "plugins/cchannelsplugin.h"
#include "plugins/cnotificationplugin.h"
#include "plugins/csettingsplugin.h"
#include "plugins/pluginexport.h"

#include <QFileInfo>
#include <QLibrary>
#include <QWidget>

CGod *CGod::s_instance = nullptr;

namespace {

const QString category = QStringLiteral("CGod");

QStringList defaultSecrecyLevelNames()
{
    return {QStringLiteral("Не секретно"), QStringLiteral("Конфиденциально"), QStringLiteral("Секретно"),
            QStringLiteral("Сов. секретно")};
}

template <typename T>
void releasePlugins(CGod::PluginList<T> &plugins, const QString &missingDeleteText)
{
    for (auto &entry : plugins) {
        if (!entry.first) {
            delete entry.second;
            continue;
        }
        if (!deletePluginInstance(entry.first, entry.second))
            Global::log(category, missingDeleteText.arg(QFileInfo(entry.first->fileName()).fileName()));
        // The library stays mapped: objects it made may still be referenced while we go down.
        delete entry.first;
    }
    plugins.clear();
}

} // namespace

CGod *CGod::instance()
{
    if (!s_instance)
        s_instance = new CGod;
    return s_instance;
}

void CGod::deleteInstance()
{
    delete s_instance;
    s_instance = nullptr;
}

bool CGod::exists()
{
    return s_instance != nullptr;
}

CGod::CGod()
{
    NIRTA_TRACE;
    m_notificationsWidget = new CNotificationsWidget(nullptr);
    m_currentSecrecyLevel = Global::currentSecrecyLevel();
    m_secrecyLevelNames = defaultSecrecyLevelNames();
    m_tasksManager = new CTasksManager;
    m_tasksManager->setLevelCount([this] { return m_secrecyLevelNames.size(); });
    m_transportIpc = new CTransportIpc;
    updateSecrecy();
}

CGod::~CGod()
{
    NIRTA_TRACE;
    releasePlugins(m_settingsPlugins,
                   QStringLiteral("Не удалось получить указатель на функцию deleteInstance() в плагине настроек %1"));
    releasePlugins(m_channelSettingsPlugins,
                   QStringLiteral("Не удалось получить указатель на функцию deleteInstance() в плагине настроек канала %1"));
    releasePlugins(m_notificationPlugins,
                   QStringLiteral("Не удалось получить указатель на функцию deleteInstance() в плагине уведомлений %1"));
    delete m_transportIpc;
    delete m_tasksManager;
    delete m_notificationsWidget;
}

QString CGod::secrecyLevelName(int level) const
{
    return m_secrecyLevelNames.value(level, QString::number(level));
}

void CGod::updateSecrecy()
{
    NIRTA_TRACE;
    m_directWrite = true;
    for (int level = 0; level < m_secrecyLevelNames.size(); ++level) {
        if (!Global::canWriteLevel(level)) {
            m_directWrite = false;
            break;
        }
    }
    Access::set(m_currentSecrecyLevel, m_directWrite);
    emit secreciesChanged();
}

void CGod::fatalError(const QString &error)
{
    if (Global::applicationClosing())
        return;
    emit onFatalError(error);
}

void CGod::warnInPanel(const QString &title, const QString &text)
{
    m_notificationsWidget->warning(title, text, QString());
}

void CGod::loadNotificationPlugins()
{
    NIRTA_TRACE;
    auto *builtIn = new CDefaultNotificationWindowPlugin;
    m_notificationPlugins.append({nullptr, builtIn});

    PluginKind kind;
    kind.dir = Global::notificationPluginsDir();
    kind.apiVersion = PluginApi::notificationPluginVersion;
    kind.category = category;
    kind.loadFailedLog = QStringLiteral("Не удалось загрузить плагин уведомлений %1");
    kind.loadFailedTitle = QStringLiteral("Ошибка загрузки плагина уведомлений");
    kind.loadFailedText = QStringLiteral("Не удалось загрузить плагин уведомлений %1");
    kind.noApiVersion = QStringLiteral("Не удалось получить указатель на функцию apiVersion() в плагине уведомлений %1");
    kind.wrongApiVersion = QStringLiteral("Версия API плагина уведомлений %1 равна %2 и не совпадает с ожидаемой %3");
    kind.noInstanceFunction = QStringLiteral("Не удалось получить указатель на функцию instance() в плагине уведомлений %1");
    kind.noObject = QStringLiteral("Не удалось получить указатель объект CChannelsPlugin* в плагине уведомлений %1");
    kind.duplicate = QStringLiteral("Дублируется имя %1 в плагине уведомлений %2");
    kind.summary = QStringLiteral("Загружено %1 плагинов уведомлений: %2");
    kind.identity = [](void *object) { return static_cast<CNotificationPlugin *>(object)->name(); };
    kind.warn = [this](const QString &title, const QString &text) { warnInPanel(title, text); };

    for (const LoadedPlugin &p : loadPlugins(kind, {builtIn->name()}))
        m_notificationPlugins.append({p.library, static_cast<CNotificationPlugin *>(p.object)});
}

void CGod::loadSettingsPlugins()
{
    NIRTA_TRACE;
    PluginKind kind;
    kind.dir = Global::settingsPluginsDir();
    kind.apiVersion = PluginApi::settingsPluginVersion;
    kind.category = category;
    kind.loadErrorWithReason = true;
    kind.loadFailedLog = QStringLiteral("Не удалось загрузить плагин настроек %1. %2");
    kind.loadFailedTitle = QStringLiteral("Ошибка загрузки плагина настроек");
    kind.loadFailedText = QStringLiteral("Не удалось загрузить плагин настроек %1");
    kind.noApiVersion = QStringLiteral("Не удалось получить указатель на функцию apiVersion() в плагине настроек %1");
    kind.wrongApiVersion = QStringLiteral("Версия API плагина настроек %1 равна %2 и не совпадает с ожидаемой %3");
    kind.noInstanceFunction = QStringLiteral("Не удалось получить указатель на функцию instance() в плагине настроек %1");
    kind.noObject = QStringLiteral("Не удалось получить указатель объект CSettingsPlugin* в плагине настроек %1");
    kind.duplicate = QStringLiteral("Название '%1' плагина настроек %2 дублируется");
    kind.summary = QStringLiteral("Загружено %1 плагинов настроек: %2");
    kind.identity = [](void *object) { return static_cast<CSettingsPlugin *>(object)->name(); };
    kind.warn = [this](const QString &title, const QString &text) { warnInPanel(title, text); };

    for (const LoadedPlugin &p : loadPlugins(kind))
        m_settingsPlugins.append({p.library, static_cast<CSettingsPlugin *>(p.object)});
}

void CGod::loadChannelSettingsPlugins()
{
    NIRTA_TRACE;
    PluginKind kind;
    kind.dir = Global::channelSettingsPluginsDir();
    kind.apiVersion = PluginApi::channelSettingsPluginVersion;
    kind.category = category;
    kind.loadErrorWithReason = true;
    kind.loadFailedLog = QStringLiteral("Не удалось загрузить плагин настройки канала %1. %2");
    kind.loadFailedTitle = QStringLiteral("Ошибка загрузки плагина настройки канала");
    kind.loadFailedText = QStringLiteral("Не удалось загрузить плагин настройки канала %1");
    kind.noApiVersion = QStringLiteral("Не удалось получить указатель на функцию apiVersion() в плагине настроек канала %1");
    kind.wrongApiVersion = QStringLiteral("Версия API плагина настроек канала %1 равна %2 и не совпадает с ожидаемой %3");
    kind.noInstanceFunction = QStringLiteral("Не удалось получить указатель на функцию instance() в плагине настроек канала %1");
    kind.noObject = QStringLiteral("Не удалось получить указатель объект CChannelsPlugin* в плагине настроек канала %1");
    kind.duplicate = QStringLiteral("Дублируется тип канала %1 в плагине настроек канала %2");
    kind.summary = QStringLiteral("Загружено %1 плагинов настроек каналов: %2");
    kind.identity = [](void *object) { return QString::number(static_cast<CChannelsPlugin *>(object)->channelType()); };
    kind.extraCheck = [](void *object, const QString &path) {
        QWidget *widget = static_cast<CChannelsPlugin *>(object)->settingsWidget();
        if (!widget)
            return QStringLiteral("Не удалось получить виджет настроек в плагине настроек канала %1").arg(path);
        delete widget;
        return QString();
    };
    kind.warn = [this](const QString &title, const QString &text) { warnInPanel(title, text); };

    for (const LoadedPlugin &p : loadPlugins(kind))
        m_channelSettingsPlugins.append({p.library, static_cast<CChannelsPlugin *>(p.object)});
}
