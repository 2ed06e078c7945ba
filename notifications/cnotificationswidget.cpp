#include "notifications/cnotificationswidget.h"
