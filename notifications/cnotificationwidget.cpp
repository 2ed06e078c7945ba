#include "notifications/cnotificationwidget.h"
