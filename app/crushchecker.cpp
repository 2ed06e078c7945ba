#include "app/crushchecker.h"
