// What a test run came to, as a value the window and the headless check read.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/mixed_text.h"

namespace quenlar {

enum class RunResult {
  Passed,     // all four phases passed
  Refused,    // the service refused a phase
  Error,      // an error left the run
  Cancelled,  // the window asked to close during a pause
};

// One phase that ran, in the order of the run.
struct PhaseOutcome {
  int number = 0;                     // 1 to 4
  std::string_view operation;         // the service operation, e.g. "executarSolicitacao"
  // The code the service returned (outside text); none without a reply.
  std::optional<std::string> status;
  bool passed = false;
  // The service's message on a refusal, the error's text on an error.
  MixedText message;
  std::chrono::milliseconds duration{0};
  std::optional<long> http_status;  // the HTTP status of the call's final reply, when one came
};

struct RunOutcome {
  RunResult result = RunResult::Cancelled;
  // The phase refused or left by the error (1 to 4); 0 for an error before the
  // first phase, and for a run that passed.
  int phase = 0;
  std::string code;   // a refusal: the code the service returned (outside text)
  MixedText message;  // a refusal: the message shown; an error: the error's text
  std::vector<PhaseOutcome> phases;
  std::chrono::system_clock::time_point started;
  std::chrono::milliseconds duration{0};
};

// The service operation of phase 1 to 4.
std::string_view phase_operation(int phase);

}  // namespace quenlar
