#pragma once

// Gives the item models of the core layer their icons, pixmaps, fonts and colours: made on
// first use and kept for the rest of the run. Called once, after the application object
// exists, by every program that shows those models.
namespace Icons {
void install();
}
