#include "app/singleapplicationhelper.h"
