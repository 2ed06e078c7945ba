#include "notifications/cdefaultnotificationplugin.h"
