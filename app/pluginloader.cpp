#include "app/pluginloader.h"
