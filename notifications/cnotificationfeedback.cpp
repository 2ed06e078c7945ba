#include "notifications/cnotificationfeedback.h"
