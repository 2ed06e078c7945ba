#pragma once

// The steps of start-up that come before the main window.
namespace Startup {

// Starts the emergency patch of this program detached when one is installed and is not
// this very executable; true when it was started (the caller then ends with 13).
bool runEmergencyPatch();

// Before the application object: the program draws with the raster engine only, so the X
// display's OpenGL libraries, which Qt would otherwise load with the first window, are
// left alone (unless QT_XCB_GL_INTEGRATION says otherwise).
void skipOpenGl();

// Applies "Details/applicationStyle" (default "Fusion"); an unknown style is logged. Either
// way the keyboard focus is drawn plainly.
void applyApplicationStyle();

// The first secrecy level whose data directory this user can write, or -1.
int firstWritableLevel();

// Settings writes this user may not make go to the security daemon from the first one on,
// and the daemon link's fatal errors and settings warnings reach the controller. Those may
// be found on any thread, and while a box is open the link must stay usable: the
// controller hears of them through the event loop.
void connectDaemonHandlers();

} // namespace Startup
