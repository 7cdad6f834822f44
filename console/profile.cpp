#include "console/profile.h"
