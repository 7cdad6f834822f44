// The whole of quenlar-check, apart from the process around it.
#pragma once

#include <ostream>
#include <string_view>
#include <vector>

#include "console/run_outcome.h"

namespace quenlar {

// Parses args (without the program name), runs the check and returns the exit
// status: 0 all four phases passed, 1 a phase was refused, 2 an error or bad usage.
// The exit status of a run: 0 passed, 1 refused, 2 an error.
int exit_status(const RunOutcome& outcome);

int run_check(const std::vector<std::string_view>& args, std::ostream& out, std::ostream& err);

}  // namespace quenlar
