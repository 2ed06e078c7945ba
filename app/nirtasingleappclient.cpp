#include "app/nirtasingleappclient.h"
