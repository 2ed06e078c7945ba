#include "app/singleappcommands.h"
