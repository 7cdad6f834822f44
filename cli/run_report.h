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
  // The address the calls went to (with --wsdl, the one the description named).
  std::string endpoint;
  // The service description's address (--wsdl); empty without one.
  std::string wsdl;
  // Texts that never reach a report, such as the run's passwords; each is
  // replaced by the mask wherever it appears, in any form. Empty texts are skipped.
  std::vector<std::string> secrets;
};

// The JSON document: result, exit_status, endpoint, wsdl (null without one),
// started, duration_ms, error (for an error), phases.
std::string json_report(const RunOutcome& outcome, const ReportContext& context);

// The JUnit XML document: one testsuite with one testcase per phase; a refused
// phase holds a failure, an errored one an error, one never reached is skipped.
// Texts from outside are made visible as the terminal shows them, so that the
// document is well-formed XML whatever a server sent.
std::string junit_report(const RunOutcome& outcome, const ReportContext& context);

// An instant as RFC 3339 text in UTC with milliseconds: "2026-12-16T06:40:00.123Z".
std::string rfc3339(std::chrono::system_clock::time_point instant);

}  // namespace quenlar
