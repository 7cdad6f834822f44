#include "service/soap_errors.h"
