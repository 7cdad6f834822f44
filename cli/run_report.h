// The run reports of quenlar-check for scripts, monitoring and CI: one JSON
// document, or one JUnit XML document, made from the outcome of the run.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "console/run_outcome.h"

namespace quenlar {

// What a report tells besides the outcome.
struct ReportContext {
  int exit_status = 0;
  // The address (or, with --wsdl, the service description) the run was pointed at.
  std::string endpoint;
  // Texts that never reach a report, such as the run's passwords; each is
  // replaced by "********" wherever it appears. Empty texts are skipped.
  std::vector<std::string> secrets;
};

// The JSON document: result, exit_status, endpoint, started, duration_ms,
// error (for an error), phases.
std::string json_report(const RunOutcome& outcome, const ReportContext& context);

// The JUnit XML document: one testsuite with one testcase per phase; a refused
// phase holds a failure, an errored one an error, one never reached is skipped.
std::string junit_report(const RunOutcome& outcome, const ReportContext& context);

// An instant as RFC 3339 text in UTC with milliseconds: "2026-12-16T06:40:00.123Z".
std::string rfc3339(std::chrono::system_clock::time_point instant);

}  // namespace quenlar
