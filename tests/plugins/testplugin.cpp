// One source for every test plug-in; the build makes many libraries from it with different
// definitions, each exercising one branch of the loaders. Each library writes what is done
// to it into the file named by NIRTA_TEST_PLUGIN_LOG.
#include "plugins/cchannelsplugin.h"
#include "plugins/cnotificationplugin.h"
#include "plugins/csettingsplugin.h"
#include "plugins/cwindowplugin.h"
#include "plugins/pluginexport.h"

#include <QFile>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// Appends one line, the event followed by PLUGIN_NAME, to the file named by NIRTA_TEST_PLUGIN_LOG.
// If the variable is unset or empty, or the file cannot be opened, nothing is recorded and the
// call stays silent. Each call reopens the file in append mode, so lines from every library loaded
// into one process collect in a single file in call order.
void record(const char *event)
{
    const QByteArray path = qgetenv("NIRTA_TEST_PLUGIN_LOG");
    if (path.isEmpty())
        return;
    QFile f(QString::fromLocal8Bit(path));
    if (f.open(QIODevice::WriteOnly | QIODevice::Append))
        f.write(QByteArray(event) + ' ' + QByteArray(PLUGIN_NAME) + '\n');
}

#if PLUGIN_KIND == 1
// Every display call returns nullptr, so only loading and naming are exercised for this kind.
class Plugin : public CNotificationPlugin
{
public:
    QString name() const override { return QString::fromUtf8(PLUGIN_NAME); }
    QString description() const override { return QStringLiteral("test"); }
    CNotificationFeedback *displayMessage(QWidget *, const QString &, const QString &, int) override { return nullptr; }
    CNotificationFeedback *displayWarning(QWidget *, const QString &, const QString &) override { return nullptr; }
    CNotificationFeedback *displayTest(QWidget *) override { return nullptr; }
};
using Interface = CNotificationPlugin;
#elif PLUGIN_KIND == 2
class Plugin : public CSettingsPlugin
{
public:
    QString name() const override { return QString::fromUtf8(PLUGIN_NAME); }
    CPluginSettingsPage *settingsPage(QWidget *) override { return nullptr; }
};
using Interface = CSettingsPlugin;
#elif PLUGIN_KIND == 3
class Plugin : public CChannelsPlugin
{
public:
    // PLUGIN_TYPE is the identity the channel loader reports and the test compares as a number.
    int channelType() const override { return PLUGIN_TYPE; }
    QString displayName() const override { return QString::fromUtf8(PLUGIN_NAME); }
    // With NO_WIDGET defined this returns nullptr. Otherwise it returns a new label with no
    // parent, so the caller decides what happens to it.
    QWidget *settingsWidget() override
    {
#ifdef NO_WIDGET
        return nullptr;
#else
        return new QLabel(displayName());
#endif
    }
    CPluginSettingsPage *settingsPage(QWidget *) override { return nullptr; }
    CChannelAbonentSettingsWidget *abonentSettingsWidget(QWidget *) override { return nullptr; }
    // Settings count as the same only when the two byte arrays are equal byte for byte.
    bool sameSettings(const QByteArray &first, const QByteArray &second) const override { return first == second; }
    // Answers with the blob and the type, so that a caller sees the call reached this library.
    QString ping(const QByteArray &settings) override
    {
        // For example, settings "blob" and PLUGIN_TYPE 7 give "ping blob 7".
        return QStringLiteral("ping %1 %2").arg(QString::fromUtf8(settings)).arg(PLUGIN_TYPE);
    }
};
using Interface = CChannelsPlugin;
#elif PLUGIN_KIND == 4
class Plugin : public CWindowPlugin
{
public:
    QString name() const override { return QString::fromUtf8(PLUGIN_NAME); }
    QIcon icon() const override { return QIcon(QStringLiteral(":/images/help.png")); }
    // "widget" is recorded only when a widget is actually built, never in the NO_WIDGET variant.
    CWindowPluginWidget *createWidget(bool, CGod *) override
    {
#ifdef NO_WIDGET
        return nullptr;
#else
        record("widget");
        auto *widget = new CWindowPluginWidget;
        widget->setObjectName(QStringLiteral("TestWindowPlugin"));
        auto *layout = new QVBoxLayout(widget);
        layout->addWidget(new QLabel(name(), widget));
        return widget;
#endif
    }
};
using Interface = CWindowPlugin;
#endif

} // namespace

#ifndef NO_APIVERSION
// The loader compares this value with the version it expects. Leaving it out with NO_APIVERSION
// gives a library without the entry point.
NIRTA_PLUGIN_EXPORT int apiVersion()
{
    record("apiVersion");
    return API_VERSION;
}
#endif

#ifndef NO_INSTANCE
// The event is recorded before returning, so the NULL_INSTANCE variant still leaves a trace of
// being asked.
NIRTA_PLUGIN_EXPORT Interface *instance()
{
    record("instance");
#ifdef NULL_INSTANCE
    return nullptr;
#else
    return new Plugin;
#endif
}
#endif

#ifndef NO_DELETE
// Deletes through the interface pointer. The object must be one this same library returned from
// instance().
NIRTA_PLUGIN_EXPORT void deleteInstance(Interface *object)
{
    record("deleteInstance");
    delete object;
}
#endif

#ifdef WITH_INITDEBUG
// Records only whether a sink was passed, as "initDebug" or "initDebug-null".
NIRTA_PLUGIN_EXPORT void initDebug(CLogSink *sink)
{
    record(sink ? "initDebug" : "initDebug-null");
}
#endif
