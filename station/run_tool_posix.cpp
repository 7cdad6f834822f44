// Running the station tool: posix_spawn with an argument vector, no shell.
#include "station/station_dna.h"
