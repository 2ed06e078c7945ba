/*
 * Holds the start-up steps that main calls in order. They hand over to an emergency patch, keep
 * the XCB platform from using OpenGL unless a value is already set, and pick the widget style.
 * They also find the first writable secrecy level and route the security daemon's fatal errors and
 * UI settings warnings to the GUI.
 */
#include "app/startup.h"

#include "app/cgod.h"
#include "ipc/csecuritydaemonipc.h"
#include "notifications/cnotificationswidget.h"

#include "core/global.h"
#include "core/log.h"
#include "core/settingskeys.h"
#include "gui/cnirtastyle.h"

#include <QApplication>
#include <QFileInfo>
#include <QProcess>
#include <QStyleFactory>

namespace Startup {

bool runEmergencyPatch()
{
    const QString patch = Global::emergencyPatchDir().absoluteFilePath(QCoreApplication::applicationName());
    const QFileInfo info(patch);
    if (!info.exists())
        return false;
    // Comparing canonical paths stops the patch from relaunching itself when the patch is the
    // program already running.
    if (info.canonicalFilePath() == QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath())
        return false;
    Global::log(QStringLiteral("main"), QStringLiteral("\nЗапуск экстренного патча вместо себя\n"));
    QProcess::startDetached(info.absoluteFilePath(), QStringList());
    return true;
}

void skipOpenGl()
{
    // A value already in the environment is kept; only an unset variable is set to none.
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
}

void applyApplicationStyle()
{
    const QString name = Keys::applicationStyle.value();
    const QStringList keys = QStyleFactory::keys();
    // The name must match one of Qt's style keys exactly, including case. Otherwise CNirtaStyle is
    // created with no base style.
    if (keys.contains(name, Qt::CaseSensitive)) {
        QApplication::setStyle(new CNirtaStyle(QStyleFactory::create(name)));
        return;
    }
    Global::log(QStringLiteral("main"), QStringLiteral("Не удалось найти стиль '%1', доступные стили: '%2'")
                                            .arg(name, keys.join(QStringLiteral("; "))));
    QApplication::setStyle(new CNirtaStyle(nullptr));
}

// Returns the lowest level from 0 to 3 whose data can be written, or -1 when none can.
int firstWritableLevel()
{
    for (int level = 0; level < Global::secrecyLevelsCount; ++level) {
        if (Global::canWriteLevel(level))
            return level;
    }
    return -1;
}

void connectDaemonHandlers()
{
    // Each handler posts a queued call to the CGod instance, so the GUI work runs later in that
    // object's thread. Existence is checked both when posting and when running, because the
    // instance may be gone in between.
    CSecurityDaemonIpc::setFatalErrorHandler([](const QString &text) {
        if (!CGod::exists())
            return;
        QMetaObject::invokeMethod(CGod::instance(), [text] {
            if (CGod::exists())
                CGod::instance()->fatalError(text);
        }, Qt::QueuedConnection);
    });
    CSecurityDaemonIpc::setUiSettingsWarningHandler([](const QString &text) {
        if (!CGod::exists())
            return;
        QMetaObject::invokeMethod(CGod::instance(), [text] {
            if (CGod::exists())
                CGod::instance()->notificationsWidget()->uiSettingsWarning(text);
        }, Qt::QueuedConnection);
    });
    CSecurityDaemonIpc::installSettingsRoute();
}

} // namespace Startup
