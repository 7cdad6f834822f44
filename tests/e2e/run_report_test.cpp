// The run reports: the JSON and JUnit documents made from a run's outcome.
#include "cli/run_report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <nlohmann/json.hpp>

#include "common/secret_mask.h"

namespace quenlar {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using json = nlohmann::json;

// A phase's outcome; its message as the service or a server sent it (outside text).
PhaseOutcome phase(int number, std::optional<std::string> status, bool passed,
                   std::string message = "", std::optional<long> http = 200) {
  PhaseOutcome p;
  p.number = number;
  // The name follows from the number, so phase 2 appears in the reports as confirmarAutorizacao.
  p.operation = phase_operation(number);
  p.status = std::move(status);
  p.passed = passed;
  p.message = MixedText::outside(std::move(message));
  // Each phase gets a time of its own, so a mix-up shows: phase 4 takes 40 ms, which JUnit writes
  // as 0.040.
  p.duration = std::chrono::milliseconds(10 * number);
  p.http_status = http;
  return p;
}

// A run's outcome; its message, like a phase's, outside text.
RunOutcome outcome(RunResult result, std::vector<PhaseOutcome> phases, std::string message = "") {
  RunOutcome o;
  o.result = result;
  o.phases = std::move(phases);
  o.message = MixedText::outside(std::move(message));
  // Zero when the run passed or no phase began; otherwise the last phase, where the run stopped. A
  // refusal with two phases gives 2. It reads o.phases because the parameter has already been
  // moved from.
  o.phase = o.phases.empty() || result == RunResult::Passed ? 0 : o.phases.back().number;
  // 2026-12-16T06:40:00.123Z
  o.started = std::chrono::system_clock::time_point(std::chrono::milliseconds(1797403200123));
  // Appears as 1234 in the JSON report and as 1.234 seconds in the JUnit one.
  o.duration = std::chrono::milliseconds(1234);
  return o;
}

// The last field lists the passwords to mask. Neither occurs in the texts of the tests that
// compare exact messages, so masking leaves those untouched.
const ReportContext kContext{
    1, "https://127.0.0.1:8443/svc", "", {"segredo-farmacia", "segredo-vend"}};

TEST(Rfc3339, UtcWithMilliseconds) {
  EXPECT_EQ(rfc3339(std::chrono::system_clock::time_point(std::chrono::milliseconds(0))),
            "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(rfc3339(outcome(RunResult::Passed, {}).started), "2026-12-16T06:40:00.123Z");
}

TEST(JsonReport, RefusedRunWithEveryField) {
  const RunOutcome refused =
      outcome(RunResult::Refused, {phase(1, "00S", true), phase(2, "99A", false, "Cupom recusado")},
              "Cupom recusado");
  // Both sides are parsed before comparing, so key order and spacing do not matter, while a
  // missing or additional field fails. A refused run therefore has no error field.
  const json report = json::parse(json_report(refused, kContext));
  EXPECT_EQ(report, json::parse(R"({
    "result": "refused",
    "exit_status": 1,
    "endpoint": "https://127.0.0.1:8443/svc",
    "wsdl": null,
    "started": "2026-12-16T06:40:00.123Z",
    "duration_ms": 1234,
    "phases": [
      {"operation": "executarSolicitacao", "status": "00S", "passed": true, "message": "",
       "duration_ms": 10, "http_status": 200},
      {"operation": "confirmarAutorizacao", "status": "99A", "passed": false,
       "message": "Cupom recusado", "duration_ms": 20, "http_status": 200}
    ]
  })"));
}

TEST(JsonReport, ResultAndErrorOfEachOutcome) {
  struct Case {
    RunOutcome outcome;
    std::string result;
    json error;  // null: no error field
  };
  // The second case is used again by its index after the loop, so keep its place when adding
  // others. The third stops before any phase and must give an empty phase list.
  const Case cases[] = {
      {outcome(RunResult::Passed, {phase(1, "00S", true), phase(2, "00A", true),
                                   phase(3, "00R", true), phase(4, "00E", true)}),
       "passed", nullptr},
      {outcome(RunResult::Error,
               {phase(1, std::nullopt, false, "Internal Server Error (500) - 'x'.", 500)},
               "Internal Server Error (500) - 'x'."),
       "error", "Internal Server Error (500) - 'x'."},
      {outcome(RunResult::Error, {}, "Unable to write to Quenlar.ini."), "error",
       "Unable to write to Quenlar.ini."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    const json report = json::parse(json_report(c.outcome, kContext));
    EXPECT_EQ(report["result"], c.result);
    // Without an error the field must be absent, not present with a null value.
    EXPECT_EQ(report.contains("error"), !c.error.is_null());
    if (!c.error.is_null()) {
      EXPECT_EQ(report["error"], c.error);
    }
    EXPECT_EQ(report["phases"].size(), c.outcome.phases.size());
  }
  // A phase without a reply has a null status; one without an HTTP reply a null http_status.
  const json error = json::parse(json_report(cases[1].outcome, kContext));
  EXPECT_TRUE(error["phases"][0]["status"].is_null());
  EXPECT_EQ(error["phases"][0]["http_status"], 500);
  // The same kind of error without any HTTP reply, to set beside the 500 above.
  const json no_http = json::parse(json_report(
      outcome(RunResult::Error, {phase(1, std::nullopt, false, "x", std::nullopt)}, "x"),
      kContext));
  EXPECT_TRUE(no_http["phases"][0]["http_status"].is_null());
}

TEST(Reports, NeverHoldAPassword) {
  // A service that echoes a password in its message, and an error that names it.
  const RunOutcome refused =
      outcome(RunResult::Refused, {phase(1, "99S", false, "Senha segredo-farmacia inválida")}, "");
  const RunOutcome error = outcome(RunResult::Error, {}, "Falhou com segredo-vend.");
  for (const RunOutcome* o : {&refused, &error}) {
    for (const std::string& text : {json_report(*o, kContext), junit_report(*o, kContext)}) {
      EXPECT_THAT(text, Not(HasSubstr("segredo-farmacia")));
      EXPECT_THAT(text, Not(HasSubstr("segredo-vend")));
      // The mask must be visible, so a report that merely dropped the text would not pass.
      EXPECT_THAT(text, HasSubstr("********"));
    }
  }
}

// The program's own texts reach the reports as they are, whatever the
// password; a short password in a text from outside withholds that text, and
// the report says so.
TEST(Reports, MaskOutsideTextAloneAndWithholdItForAShortPassword) {
  // Some expected JUnit texts below contain this string unescaped, which works as long as it has
  // no character that XML must escape.
  const std::string withheld(kWithheld);
  // The one-letter password is the short one that withholds a text. The other is long enough to be
  // masked in place and holds characters that XML escapes.
  const ReportContext context{
      1, "https://127.0.0.1:8443/svc", "https://c.example/svc?wsdl", {"c", "S3nh@&<1"}};
  RunOutcome refused = outcome(RunResult::Refused, {phase(1, "99S", false)});
  // Three pieces, judged separately. The first contains the password c and is withheld, the
  // separator is the program's own, and Negado has no c, so the result is the withheld notice
  // followed by " - Negado".
  refused.phases[0].message =
      MixedText::outside("Senha c recusada") + " - " + MixedText::outside("Negado");
  RunOutcome error = outcome(RunResult::Error, {phase(1, std::nullopt, false)});
  // Built without outside(), so it counts as the program's own text and stays whole although it
  // contains the letter c.
  error.message = MixedText("Server Certificate not accepted.");
  error.phases[0].message = error.message;
  // The status c9S contains the short password and is withheld. The message has no c but carries
  // the long password XML-escaped, so only that part turns into asterisks.
  const RunOutcome echoed =
      outcome(RunResult::Refused, {phase(1, "c9S", false, "Senha S3nh@&amp;&lt;1")});

  const json refused_json = json::parse(json_report(refused, context));
  // Both addresses contain the letter c, yet as the program's own text they are kept.
  EXPECT_EQ(refused_json["endpoint"], "https://127.0.0.1:8443/svc");
  EXPECT_EQ(refused_json["wsdl"], "https://c.example/svc?wsdl");
  EXPECT_EQ(refused_json["phases"][0]["status"], "99S");
  EXPECT_EQ(refused_json["phases"][0]["message"], withheld + " - Negado");
  const json error_json = json::parse(json_report(error, context));
  EXPECT_EQ(error_json["error"], "Server Certificate not accepted.");
  EXPECT_EQ(error_json["phases"][0]["message"], "Server Certificate not accepted.");
  const json echoed_json = json::parse(json_report(echoed, context));
  EXPECT_EQ(echoed_json["phases"][0]["status"], withheld);
  EXPECT_EQ(echoed_json["phases"][0]["message"], "Senha ********");

  EXPECT_THAT(junit_report(refused, context),
              HasSubstr("<failure message=\"" + withheld + " - Negado\" type=\"99S\">"));
  EXPECT_THAT(junit_report(error, context),
              HasSubstr("<error message=\"Server Certificate not accepted.\">"));
  EXPECT_THAT(junit_report(echoed, context), HasSubstr("type=\"" + withheld + "\""));

  // An address a service description named is outside text too.
  ReportContext described = context;
  described.endpoint = MixedText::outside("https://c.example/x");
  // This address has a c too, but being marked as outside text it is withheld, unlike the endpoint
  // checked above.
  EXPECT_EQ(json::parse(json_report(refused, described))["endpoint"], withheld);
}

TEST(JunitReport, OneTestcasePerPhase) {
  struct Case {
    const char* what;
    RunOutcome outcome;
    std::vector<std::string> present;
  };
  // There are four testcases whatever happens, and phases not reached count as skipped: a refusal
  // at phase 2 gives one failure and two skipped. An error before the first phase has no testcase
  // to belong to, so errors stays 0, all four are skipped and the message goes to system-err.
  const Case cases[] = {
      {"passed",
       outcome(RunResult::Passed, {phase(1, "00S", true), phase(2, "00A", true),
                                   phase(3, "00R", true), phase(4, "00E", true)}),
       {R"(<testsuite name="quenlar-check" tests="4" failures="0" errors="0" skipped="0" )"
        R"(timestamp="2026-12-16T06:40:00.123Z" time="1.234">)",
        R"(<testcase classname="quenlar-check" name="1 executarSolicitacao" time="0.010"/>)",
        R"(<testcase classname="quenlar-check" name="4 executarEstorno" time="0.040"/>)"}},
      {"refused at phase 2",
       outcome(RunResult::Refused,
               {phase(1, "00S", true), phase(2, "99A", false, "Cupom <recusado> & \"mais\"")}),
       {R"(failures="1" errors="0" skipped="2")",
        R"(<failure message="Cupom &lt;recusado&gt; &amp; &quot;mais&quot;" type="99A">)"
        R"(Cupom &lt;recusado&gt; &amp; &quot;mais&quot;</failure>)",
        "<testcase classname=\"quenlar-check\" name=\"3 confirmarRecebimento\" time=\"0.000\">\n"
        "    <skipped/>"}},
      {"error at phase 1",
       outcome(RunResult::Error, {phase(1, std::nullopt, false, "Error sending data: (7) x.")},
               "Error sending data: (7) x."),
       {R"(failures="0" errors="1" skipped="3")",
        R"(<error message="Error sending data: (7) x.">Error sending data: (7) x.</error>)"}},
      {"error before the first phase",
       outcome(RunResult::Error, {}, "Unable to write to Quenlar.ini."),
       {R"(failures="0" errors="0" skipped="4")",
        "<system-err>Unable to write to Quenlar.ini.</system-err>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string xml = junit_report(c.outcome, kContext);
    EXPECT_THAT(xml,
                HasSubstr(R"(<property name="endpoint" value="https://127.0.0.1:8443/svc"/>)"));
    // Fragments are matched rather than whole documents, so each case pins only what it is about.
    for (const std::string& part : c.present) EXPECT_THAT(xml, HasSubstr(part)) << xml;
  }
}

// Every form a password is written in, by the programs or by a peer that
// quotes the request or sends a broken reply: none reaches either report.
TEST(Reports, MaskEveryFormOfAPassword) {
  // The first password holds @, & and <, which the encodings below write differently, between
  // letters and digits that they leave alone.
  const ReportContext context{2, "https://127.0.0.1:8443/svc", "", {"S3nh@&Forte<1", "v3nd"}};
  // In the references, 64, hexadecimal 26 and 60 stand for @, & and <; percent-encoding writes the
  // same three as %40, %26 and %3C.
  const char* const forms[] = {
      "S3nh@&Forte<1",                                 // as typed
      "<senhaFarmacia>S3nh@&amp;Forte&lt;1</senhaFarmacia>",  // XML-escaped
      "S3nh&#64;&#x26;Forte&#60;1",                    // character references
      "<![CDATA[S3nh@&Forte<1]]>",                     // CDATA
      "senha=S3nh%40%26Forte%3C1",                     // percent-encoded
      "Start tag expected\r\nLine: 1\r\nsenha S3nh@&amp;Forte&lt;1",  // an excerpt
  };
  for (const char* form : forms) {
    SCOPED_TRACE(form);
    // The form is used as status, phase message and run message at once, so each way into a report
    // is tried.
    const RunOutcome refused = outcome(RunResult::Refused, {phase(1, form, false, form)}, form);
    const RunOutcome error = outcome(RunResult::Error, {}, form);
    for (const RunOutcome* o : {&refused, &error}) {
      for (const std::string& text : {json_report(*o, context), junit_report(*o, context)}) {
        // Searches for the plain pieces of the password, which look the same in every form, so a
        // half-masked password is caught as well.
        for (const char* leak : {"S3nh", "Forte"}) EXPECT_THAT(text, Not(HasSubstr(leak)));
        EXPECT_THAT(text, HasSubstr("********"));
      }
    }
  }
}

// The texts a hostile server sends, as the terminal's table has them: the
// JUnit document stays well-formed for libxml2's parser, and the JSON report
// for its reader.
TEST(JunitReport, IsWellFormedWhateverTheServerSent) {
  // In the third text the literal is split after \x9b because the digit 2 would otherwise be read
  // as part of the hexadecimal escape.
  const char* const hostile[] = {
      "Erro\x1b[2J\x1b[1A\xc2\x9b",  // escape sequences and a C1 control
      "Erro \xff\xfe",                 // no UTF-8
      "Falha\nTeste realizado com sucesso!!!\r\xc2\x9b" "2J",
      "<a>\n\x1b[2J\r\x7f",
      "\x01\x02\x0b\x0c\x1f]]>&#1;",
      "\xed\xa0\x80 \xef\xbf\xbe",  // a surrogate and a non-character
  };
  for (const char* text : hostile) {
    // PrintToString escapes the control characters, so a failure does not send them raw to the
    // terminal.
    SCOPED_TRACE(testing::PrintToString(std::string(text)));
    const RunOutcome refused = outcome(RunResult::Refused, {phase(1, text, false, text)}, text);
    const RunOutcome error = outcome(RunResult::Error, {}, text);
    // The endpoint and the description's address are hostile too. With no passwords given, masking
    // cannot remove any of the text before it is written.
    const ReportContext context{2, text, text, {}};
    for (const RunOutcome* o : {&refused, &error}) {
      const std::string xml = junit_report(*o, context);
      // Without the recover option the parser returns null for a document that is not well-formed.
      // NONET keeps it off the network, the other two flags silence its messages, and junit.xml is
      // just a name for the buffer.
      xmlDoc* doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "junit.xml", nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
      EXPECT_NE(doc, nullptr) << xml;
      // The tree belongs to the caller and is released in each round; xmlFreeDoc accepts null, so
      // a failed parse needs no branch.
      xmlFreeDoc(doc);
      // accept answers false instead of throwing on bad input, which includes invalid UTF-8 and
      // raw control characters inside strings.
      EXPECT_TRUE(json::accept(json_report(*o, context)));
    }
  }
}

}  // namespace
}  // namespace quenlar
