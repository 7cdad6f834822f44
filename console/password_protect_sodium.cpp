#include "console/password_protect.h"
