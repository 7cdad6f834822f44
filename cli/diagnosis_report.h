// The reports of quenlar-check --diagnostico: the diagnosis as one JSON
// document or one JUnit XML document with a test case per layer.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "diagnosis/layer_result.h"

namespace quenlar {

struct DiagnosisReportContext {
  int exit_status = 0;
  std::string address;  // the address diagnosed
  std::chrono::system_clock::time_point started;
  std::chrono::milliseconds duration{0};
  // Texts that never reach a report (the passwords), masked wherever they appear.
  std::vector<std::string> secrets;
};

// {"diagnosis": [{"layer", "status", "cause", "detail", "hint", "duration_ms", evidence...}],
//  "exit_status", "endpoint", "started", "duration_ms"}
std::string diagnosis_json(const std::vector<diagnosis::LayerResult>& results,
                           const DiagnosisReportContext& context);

// One testsuite, one testcase per layer: a failure holds a failure element
// (type: the cause), a warning passes with its text in system-out, a layer
// not verified is skipped.
std::string diagnosis_junit(const std::vector<diagnosis::LayerResult>& results,
                            const DiagnosisReportContext& context);

}  // namespace quenlar
