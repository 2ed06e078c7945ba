#include "ui/cwidgetwindow.h"
