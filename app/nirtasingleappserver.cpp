#include "app/nirtasingleappserver.h"
