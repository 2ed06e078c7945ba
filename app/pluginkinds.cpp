/*
 * Builds a PluginKind for a plug-in type by copying one row of a static table. The row's directory
 * getter is called, the API version and identity function are taken as they are, and each C-string
 * text is decoded from UTF-8 into a QString. Notification, settings and window plug-ins are
 * identified by name(). Channel-settings plug-ins are identified by their channel type written as
 * a decimal number, so two libraries with the same type collide in the duplicate check. Only the
 * settings and channel-settings rows put the library's error string into the load-failure log
 * line.
 */
#include "app/pluginkinds.h"

#include "core/global.h"
#include "plugins/cchannelsplugin.h"
#include "plugins/cnotificationplugin.h"
#include "plugins/csettingsplugin.h"
#include "plugins/cwindowplugin.h"
#include "plugins/pluginexport.h"

namespace {

// Holds one row per plug-in type. The texts are UTF-8 literals whose placeholders follow the order
// PluginKind documents. dir is a function pointer, so the path is read when pluginKind runs and
// not during static initialisation.
struct KindRow
{
    PluginType type;
    QDir (*dir)();
    int apiVersion;
    bool loadErrorWithReason;
    // Receives the pointer returned by the plug-in's instance() and casts it to that kind's class,
    // so it must be given an object of the matching kind.
    QString (*identity)(void *object);
    const char *loadFailedLog;
    const char *loadFailedTitle;
    const char *loadFailedText;
    const char *noApiVersion;
    const char *wrongApiVersion;
    const char *noInstanceFunction;
    const char *noObject;
    const char *duplicate;
    const char *summary;
    const char *noDeleteInstance;
};

// Gives the identity for kinds whose duplicate key is the object's name().
template <typename T>
QString nameOf(void *object)
{
    return static_cast<T *>(object)->name();
}

// Writes the channel type as decimal text; for example, type 3 becomes "3".
QString channelTypeOf(void *object)
{
    return QString::number(static_cast<CChannelsPlugin *>(object)->channelType());
}

// The texts are the ones operators and their logs have always had, slips included: log
// searches depend on them.
const KindRow kinds[] = {
    {PluginType::Notification, &Global::notificationPluginsDir, PluginApi::notificationPluginVersion, false,
     &nameOf<CNotificationPlugin>,
     "Не удалось загрузить плагин уведомлений %1",
     "Ошибка загрузки плагина уведомлений",
     "Не удалось загрузить плагин уведомлений %1",
     "Не удалось получить указатель на функцию apiVersion() в плагине уведомлений %1",
     "Версия API плагина уведомлений %1 равна %2 и не совпадает с ожидаемой %3",
     "Не удалось получить указатель на функцию instance() в плагине уведомлений %1",
     "Не удалось получить указатель объект CChannelsPlugin* в плагине уведомлений %1",
     "Дублируется имя %1 в плагине уведомлений %2",
     "Загружено %1 плагинов уведомлений: %2",
     "Не удалось получить указатель на функцию deleteInstance() в плагине уведомлений %1"},
    {PluginType::Settings, &Global::settingsPluginsDir, PluginApi::settingsPluginVersion, true,
     &nameOf<CSettingsPlugin>,
     "Не удалось загрузить плагин настроек %1. %2",
     "Ошибка загрузки плагина настроек",
     "Не удалось загрузить плагин настроек %1",
     "Не удалось получить указатель на функцию apiVersion() в плагине настроек %1",
     "Версия API плагина настроек %1 равна %2 и не совпадает с ожидаемой %3",
     "Не удалось получить указатель на функцию instance() в плагине настроек %1",
     "Не удалось получить указатель объект CSettingsPlugin* в плагине настроек %1",
     "Название '%1' плагина настроек %2 дублируется",
     "Загружено %1 плагинов настроек: %2",
     "Не удалось получить указатель на функцию deleteInstance() в плагине настроек %1"},
    {PluginType::ChannelSettings, &Global::channelSettingsPluginsDir, PluginApi::channelSettingsPluginVersion, true,
     &channelTypeOf,
     "Не удалось загрузить плагин настройки канала %1. %2",
     "Ошибка загрузки плагина настройки канала",
     "Не удалось загрузить плагин настройки канала %1",
     "Не удалось получить указатель на функцию apiVersion() в плагине настроек канала %1",
     "Версия API плагина настроек канала %1 равна %2 и не совпадает с ожидаемой %3",
     "Не удалось получить указатель на функцию instance() в плагине настроек канала %1",
     "Не удалось получить указатель объект CChannelsPlugin* в плагине настроек канала %1",
     "Дублируется тип канала %1 в плагине настроек канала %2",
     "Загружено %1 плагинов настроек каналов: %2",
     "Не удалось получить указатель на функцию deleteInstance() в плагине настроек канала %1"},
    {PluginType::Window, &Global::windowPluginsDir, PluginApi::windowPluginVersion, false,
     &nameOf<CWindowPlugin>,
     "Не удалось загрузить плагин окна %1",
     "Ошибка загрузки плагина окна",
     "Не удалось загрузить плагин окна %1",
     "Не удалось получить указатель на функцию apiVersion() в плагине окна %1",
     "Версия API плагина окна %1 равна %2 и не совпадает с ожидаемой %3",
     "Не удалось получить указатель на функцию instance() в плагине окна %1",
     "Не удалось получить указатель объект CWindowPlugin* в плагине вкладок %1",
     "Дублируется название '%1' плагина окон %2",
     "Загружено %1 плагинов окон: %2",
     "Не удалось получить указатель на функцию deleteInstance() в плагине окна %1"},
};

} // namespace

// Scans every row instead of stopping at the first match. If no row has the type, the result keeps
// its defaults: an empty dir, apiVersion 0, empty texts and category, and no identity function.
PluginKind pluginKind(PluginType type, const QString &category)
{
    PluginKind kind;
    for (const KindRow &row : kinds) {
        if (row.type != type)
            continue;
        kind.dir = row.dir();
        kind.apiVersion = row.apiVersion;
        // The category is the caller's log category and is passed through; the table does not hold
        // it.
        kind.category = category;
        kind.loadErrorWithReason = row.loadErrorWithReason;
        // The function pointer becomes the std::function identity. warn and extraCheck stay empty
        // for the caller to fill.
        kind.identity = row.identity;
        // fromUtf8 is needed because the literals are Cyrillic; reading them as Latin-1 would
        // garble them.
        kind.loadFailedLog = QString::fromUtf8(row.loadFailedLog);
        kind.loadFailedTitle = QString::fromUtf8(row.loadFailedTitle);
        kind.loadFailedText = QString::fromUtf8(row.loadFailedText);
        kind.noApiVersion = QString::fromUtf8(row.noApiVersion);
        kind.wrongApiVersion = QString::fromUtf8(row.wrongApiVersion);
        kind.noInstanceFunction = QString::fromUtf8(row.noInstanceFunction);
        kind.noObject = QString::fromUtf8(row.noObject);
        kind.duplicate = QString::fromUtf8(row.duplicate);
        kind.summary = QString::fromUtf8(row.summary);
        kind.noDeleteInstance = QString::fromUtf8(row.noDeleteInstance);
    }
    return kind;
}
