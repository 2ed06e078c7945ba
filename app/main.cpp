/*
 * Starts the program. It prepares the environment and the Qt application, hands over to an
 * emergency patch if there is one, and refuses a second instance unless told to run anyway. It
 * stops when no data level can be written. Otherwise it loads the settings, creates the main
 * window, routes single-instance and session signals to it, and runs the event loop.
 */
#include "core/global.h"
#include "gui/icons.h"
#include "gui/messagebox.h"
#include "gui/nirtasingleappclient.h"
#include "gui/russianui.h"
#include "core/settingsfile.h"
#include "gui/singleapplicationhelper.h"
#include "app/startup.h"
#include "platform/platform.h"
#include "platform/terminationsignal.h"
#include "ui/mainwindow.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    Platform::restrictFileCreationMask();
    RussianUi::prepareEnvironment();
    // Qt reads QT_XCB_GL_INTEGRATION when QApplication sets up the platform, so it has to be set
    // before the application is constructed.
    Startup::skipOpenGl();
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("nirta"));
    RussianUi::install();
    Icons::install();

    // The patch has been started detached, so this instance exits without creating any window.
    if (Startup::runEmergencyPatch())
        return 13;

    CSingleApplicationHelper singleApplicationHelper;
    if (!singleApplicationHelper.isListening() && !singleApplicationHelper.runAnyway()
        && !singleApplicationHelper.developmentMode())
        return 64;

    CNirtaSingleAppClient singleAppClient;

    Startup::applyApplicationStyle();

    // A negative result means that no secrecy level's data directory can be written.
    if (Startup::firstWritableLevel() < 0) {
        Global::critical(nullptr, QStringLiteral("Критическая ошибки"),
                         QStringLiteral("Ошибка доступа к каталогам данных\n\nНе удалось произвести запись ни в один "
                                        "каталог данных\n%1")
                             .arg(Global::dataDir().absolutePath()),
                         QMessageBox::Ok);
        return 128;
    }

    // The settings files decide once whether this user writes them or the security daemon
    // does; that is decided now, with the access the program starts with.
    Global::generalSettings();
    Global::uiSettings();

    Startup::connectDaemonHandlers();
    // The window has no parent. It is deleted by hand after the event loop returns, which happens
    // before the stack-owned client, helper and application are destroyed.
    auto *mainWindow = new MainWindow;
    mainWindow->showThenInit();

    QObject::connect(&singleApplicationHelper, &CSingleApplicationHelper::activateApp, mainWindow,
                     &MainWindow::activateApp);
    QObject::connect(&singleApplicationHelper, &CSingleApplicationHelper::closeApp, mainWindow, &MainWindow::closeApp);
    QObject::connect(&singleApplicationHelper, &CSingleApplicationHelper::send, mainWindow, &MainWindow::send);
    QObject::connect(&singleAppClient, &CNirtaSingleAppClient::activateApp, mainWindow, &MainWindow::activateApp);
    QObject::connect(&singleAppClient, &CNirtaSingleAppClient::closeApp, mainWindow, &MainWindow::closeApp);
    QObject::connect(&app, &QGuiApplication::commitDataRequest, mainWindow, &MainWindow::commitData);
    // The end of the session (SIGTERM or SIGHUP at a logout) closes as a normal close does.
    Platform::onTermination([mainWindow] { mainWindow->endSession(); });

    singleAppClient.start();
    const int code = app.exec();
    singleAppClient.stop();
    delete mainWindow;
    return code;
}
