// The run reports of quenlar-check for scripts, monitoring and CI: one JSON
// document, or one JUnit XML document, made from the outcome of the run.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "common/mixed_text.h"
#include "console/run_outcome.h"

namespace quenlar {

// What a report tells besides the outcome.
struct ReportContext {
  int exit_status = 0;
  // The address the calls went to: the one given, or with --wsdl the one the
  // description named (outside text). User information already masked.
  MixedText endpoint;
  // The service description's address (--wsdl), user information masked;
  // empty without one.
  std::string wsdl;
  // The run's passwords, masked where they can be: in the outside pieces of
  // the texts and in the codes the service returned (SecretMask). Empty
  // texts are skipped.
  std::vector<std::string> secrets;
};

// The JSON document: result, exit_status, endpoint, wsdl (null without one),
// started, duration_ms, error (for an error), phases. An outside text in
// which a short password shows up reads as kWithheld.
std::string json_report(const RunOutcome& outcome, const ReportContext& context);

// The JUnit XML document: one testsuite with one testcase per phase; a refused
// phase holds a failure, an errored one an error, one never reached is skipped.
// Texts from outside are made visible as the terminal shows them, so that the
// document is well-formed XML whatever a server sent.
std::string junit_report(const RunOutcome& outcome, const ReportContext& context);

// An instant as RFC 3339 text in UTC with milliseconds: "2026-12-16T06:40:00.123Z".
std::string rfc3339(std::chrono::system_clock::time_point instant);

}  // namespace quenlar
