/*
 * Builds the JSON and the JUnit XML text of a run from its outcome and the report context, and
 * formats instants in UTC for both. Messages, service codes and the endpoint are masked with the
 * context's passwords first; the XML then also makes them visible, while the JSON relies on its
 * own escaping. The XML is written as a stream: write_suite_start opens the testsuite,
 * write_testcase adds a case for each of the four phases, and junit_report closes the suite and
 * takes the text. A failing libxml2 step throws, so no partial document is returned.
 */
#include "cli/run_report.h"

#include <libxml/xmlwriter.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "common/secret_mask.h"
#include "common/visible_text.h"

namespace quenlar {

namespace {

// A cancelled run is named "error" too; the text "cancelled" from error_text is what tells it
// apart from a run that failed.
std::string result_name(RunResult result) {
  switch (result) {
    case RunResult::Passed:
      return "passed";
    case RunResult::Refused:
      return "refused";
    case RunResult::Error:
    case RunResult::Cancelled:
      break;
  }
  return "error";
}

// A text of the run with the passwords of the context masked in its outside pieces.
std::string scrubbed(const MixedText& text, const ReportContext& context) {
  return SecretMask(context.secrets).shown(text);
}

// A code the service returned, outside text.
std::string scrubbed_code(const std::string& code, const ReportContext& context) {
  return SecretMask(context.secrets)(code);
}

// The text of the run's error, when it ended in one.
MixedText error_text(const RunOutcome& outcome) {
  if (outcome.result == RunResult::Error) return outcome.message;
  if (outcome.result == RunResult::Cancelled) return "cancelled";
  return {};
}

struct WriterFree {
  void operator()(xmlTextWriter* writer) const { xmlFreeTextWriter(writer); }
};
struct BufferFree {
  void operator()(xmlBuffer* buffer) const { xmlBufferFree(buffer); }
};

// The libxml2 writer, raising when a step fails.
class XmlOut {
 public:
  XmlOut() : buffer_(xmlBufferCreate()) {
    if (!buffer_) throw std::bad_alloc();
    writer_.reset(xmlNewTextWriterMemory(buffer_.get(), 0));
    if (!writer_) throw std::bad_alloc();
    check(xmlTextWriterSetIndent(writer_.get(), 1));
    check(xmlTextWriterSetIndentString(writer_.get(), BAD_CAST "  "));
    check(xmlTextWriterStartDocument(writer_.get(), nullptr, "UTF-8", nullptr));
  }
  void start(const char* name) { check(xmlTextWriterStartElement(writer_.get(), BAD_CAST name)); }
  // Must come right after start or another attribute: once text or a child element has been
  // written, libxml2 refuses the attribute and check throws.
  void attribute(const char* name, const std::string& value) {
    check(xmlTextWriterWriteAttribute(writer_.get(), BAD_CAST name, BAD_CAST value.c_str()));
  }
  void text(const std::string& value) {
    check(xmlTextWriterWriteString(writer_.get(), BAD_CAST value.c_str()));
  }
  void end() { check(xmlTextWriterEndElement(writer_.get())); }
  std::string finish() {
    // Ending the document closes elements still open, and freeing the writer pushes out what it
    // holds back, so both come before the buffer is read. The writer is gone afterwards, which
    // makes finish the last call on this object.
    check(xmlTextWriterEndDocument(writer_.get()));
    writer_.reset();
    return std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer_.get())),
                       static_cast<std::size_t>(xmlBufferLength(buffer_.get())));
  }

 private:
  // libxml2 returns the number of bytes written, which may be 0 because of buffering, or a
  // negative value on failure.
  static void check(int result) {
    if (result < 0) throw std::runtime_error("The JUnit report could not be written");
  }
  // Declared before writer_ and so destroyed after it: freeing the writer flushes into this
  // buffer, which must still exist.
  std::unique_ptr<xmlBuffer, BufferFree> buffer_;
  std::unique_ptr<xmlTextWriter, WriterFree> writer_;
};

std::string seconds(std::chrono::milliseconds duration) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", static_cast<double>(duration.count()) / 1000.0);
  return text;
}

}  // namespace

std::string rfc3339(std::chrono::system_clock::time_point instant) {
  using namespace std::chrono;
  const auto ms = floor<milliseconds>(instant);
  // Rounding down, not toward zero, keeps the time of day from going negative: 1 ms before 1970
  // gives 1969-12-31T23:59:59.999Z. An instant of 90061007 ms splits into the day 1970-01-02 and
  // the time 01:01:01.007.
  const sys_days day = floor<days>(ms);
  const year_month_day ymd{day};
  const hh_mm_ss<milliseconds> time{ms - day};
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ",
                static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()),
                static_cast<int>(time.subseconds().count()));
  return text;
}

std::string json_report(const RunOutcome& outcome, const ReportContext& context) {
  nlohmann::ordered_json report;
  report["result"] = result_name(outcome.result);
  report["exit_status"] = context.exit_status;
  report["endpoint"] = scrubbed(context.endpoint, context);
  report["wsdl"] =
      context.wsdl.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(context.wsdl);
  report["started"] = rfc3339(outcome.started);
  report["duration_ms"] = outcome.duration.count();
  // The key is left out, not set to null, when error_text is empty, as it is for a passed or
  // refused run.
  if (const MixedText error = error_text(outcome); !error.empty()) {
    report["error"] = scrubbed(error, context);
  }
  report["phases"] = nlohmann::ordered_json::array();
  for (const PhaseOutcome& phase : outcome.phases) {
    nlohmann::ordered_json entry;
    entry["operation"] = phase.operation;
    entry["status"] = phase.status ? nlohmann::ordered_json(scrubbed_code(*phase.status, context))
                                   : nlohmann::ordered_json(nullptr);
    entry["passed"] = phase.passed;
    entry["message"] = scrubbed(phase.message, context);
    entry["duration_ms"] = phase.duration.count();
    entry["http_status"] =
        phase.http_status ? nlohmann::ordered_json(*phase.http_status) : nlohmann::ordered_json();
    report["phases"].push_back(std::move(entry));
  }
  // Invalid UTF-8 from the service is replaced rather than refused.
  return report.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

namespace {

// A text of the run as a report may hold it: passwords masked, made visible.
std::string shown(const MixedText& text, const ReportContext& context) {
  // Masking must see the raw text: visible_text may rewrite bytes that a password contains, and
  // the password would then no longer match.
  return visible_text(scrubbed(text, context));
}

void write_property(XmlOut& xml, const char* name, const std::string& value) {
  xml.start("property");
  xml.attribute("name", name);
  xml.attribute("value", value);
  xml.end();
}

void write_suite_start(XmlOut& xml, const RunOutcome& outcome, const ReportContext& context) {
  int failures = 0;
  int errors = 0;
  // A phase that did not pass is a failure when it has a status and an error when it has none. One
  // passed phase and one refused with a status give failures 1, errors 0 and, below, skipped 2.
  for (const PhaseOutcome& phase : outcome.phases) {
    if (phase.passed) continue;
    (phase.status ? failures : errors) += 1;
  }
  // Phases never reached have no entry, so the gap to four is the skipped count; this relies on
  // phases holding at most four entries.
  const int skipped = 4 - static_cast<int>(outcome.phases.size());
  xml.start("testsuite");
  xml.attribute("name", "quenlar-check");
  xml.attribute("tests", "4");
  xml.attribute("failures", std::to_string(failures));
  xml.attribute("errors", std::to_string(errors));
  xml.attribute("skipped", std::to_string(skipped));
  xml.attribute("timestamp", rfc3339(outcome.started));
  xml.attribute("time", seconds(outcome.duration));
  xml.start("properties");
  write_property(xml, "endpoint", shown(context.endpoint, context));
  if (!context.wsdl.empty()) write_property(xml, "wsdl", visible_text(context.wsdl));
  write_property(xml, "exit_status", std::to_string(context.exit_status));
  xml.end();
}

// Phase number's test case; phase is null for a phase never reached.
void write_testcase(XmlOut& xml, int number, const PhaseOutcome* phase,
                    const ReportContext& context) {
  xml.start("testcase");
  xml.attribute("classname", "quenlar-check");
  xml.attribute("name", std::to_string(number) + " " + std::string(phase_operation(number)));
  xml.attribute("time", seconds(phase ? phase->duration : std::chrono::milliseconds(0)));
  if (phase == nullptr) {
    xml.start("skipped");
    xml.end();
  } else if (!phase->passed) {
    const std::string message = shown(phase->message, context);
    // Tests the status just as write_suite_start does; the two must agree, or the suite's totals
    // contradict its cases.
    xml.start(phase->status ? "failure" : "error");
    xml.attribute("message", message);
    if (phase->status) xml.attribute("type", visible_text(scrubbed_code(*phase->status, context)));
    xml.text(message);
    xml.end();
  }
  xml.end();
}

}  // namespace

std::string junit_report(const RunOutcome& outcome, const ReportContext& context) {
  XmlOut xml;
  write_suite_start(xml, outcome, context);
  for (int number = 1; number <= 4; ++number) {
    // Entries are matched to phases by position: with two entries, numbers 3 and 4 get null and
    // are written as skipped.
    const auto index = static_cast<std::size_t>(number - 1);
    write_testcase(xml, number, index < outcome.phases.size() ? &outcome.phases[index] : nullptr,
                   context);
  }
  // An error before the first phase belongs to no test case.
  if (outcome.phases.empty()) {
    if (const MixedText error = error_text(outcome); !error.empty()) {
      xml.start("system-err");
      xml.text(shown(error, context));
      xml.end();
    }
  }
  // Closes the testsuite that write_suite_start left open.
  xml.end();
  return xml.finish();
}

}  // namespace quenlar
