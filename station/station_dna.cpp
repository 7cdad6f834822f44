#include "station/station_dna.h"

namespace quenlar {}  // namespace quenlar
