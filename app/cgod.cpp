#include "app/cgod.h"
