// quenlar-check --diagnostico: the diagnosis on the terminal and in the reports.
#pragma once

#include <ostream>

#include "cli/check_options.h"

namespace quenlar {

// Runs the diagnosis, printing each layer as it finishes, and writes the
// reports. Returns 0 when no layer failed, 1 when one did, 2 when a report
// cannot be written.
int run_diagnosis_command(const CheckOptions& options, std::ostream& out, std::ostream& err);

}  // namespace quenlar
