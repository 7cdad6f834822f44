/*
 * Checks how scenario rules are read from JSON and how one is chosen for a call. Parsing yields a
 * list of rules or throws an error naming the source, the rule's index and the field; loading does
 * the same for a path. The rules then go into a set with replace, and decide tries them in order,
 * returning the index of the rule taken along with its delay. A set keeps state between calls,
 * namely how often each rule was taken and a seeded random sequence, so each test builds its own.
 */
#include "sim/scenarios.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace quenlar::sim {
namespace {

// Puts a bare rule list into the outer document. Nothing is escaped, so a test can pass
// deliberately broken JSON.
std::string rules(const std::string& rule_list) { return R"({"rules": [)" + rule_list + "]}"; }

// The message of the error a document raises, or "" when it loads.
std::string error_of(const std::string& document) {
  try {
    // The second argument is only the name that error messages begin with; no such file is read.
    parse_scenarios(document, "cenarios.json");
  } catch (const ScenarioError& e) {
    return e.what();
  }
  return "";
}

// The loaded rules keep the document's order, so the checks go by index. The last line of the list
// holds two rules, which makes nine.
TEST(ScenarioFileTest, ReadsTheDocumentedExample) {
  const auto loaded = parse_scenarios(R"json({"rules": [
    {"operation": "executarSolicitacao", "match": {"nuCpf": "77777777343"},
     "refuse": {"code": "99S", "message": "Paciente sem direito ao medicamento"}},
    {"operation": "confirmarAutorizacao", "times": 1,
     "fault": {"faultcode": "soapenv:Server", "faultstring": "Tempo esgotado no autorizador", "http_status": 500}},
    {"operation": "executarEstorno", "delay_ms": 1500},
    {"match": {"usuarioFarmacia": {"pattern": "^lenta\\."}}, "delay_ms": {"min": 200, "max": 900}},
    {"operation": "confirmarRecebimento", "probability": 0.1, "http": {"status": 503, "content_type": "text/html", "body": "<h1>503</h1>"}},
    {"match": {"nuCnpj": "99999999000191"}, "close": true},
    {"reset": true, "operation": "pesquisarAutorizacoes"},
    {"cut_after_bytes": 100}, {"dribble": {"chunks": 4, "duration_ms": 1000}}
  ]})json",
                                      "x.json");
  ASSERT_EQ(loaded.size(), 9u);
  // What to answer and what to do with the connection are separate variants of a rule, reply and
  // connection. std::get throws if the rule holds another kind, which fails the test.
  EXPECT_EQ(std::get<Refusal>(loaded[0].reply).code, "99S");
  EXPECT_EQ(std::get<Refusal>(loaded[0].reply).message, "Paciente sem direito ao medicamento");
  EXPECT_EQ(loaded[1].times, 1);
  EXPECT_EQ(std::get<FaultReply>(loaded[1].reply).faultstring, "Tempo esgotado no autorizador");
  // A single delay is read into the same range type as a min and max pair.
  EXPECT_EQ(loaded[2].delay->min.count(), 1500);
  // std::monostate marks a rule with no reply action, so a delay alone leaves the service's
  // verdict in place.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(loaded[2].reply));
  EXPECT_EQ(loaded[3].delay->max.count(), 900);
  // An object with "pattern" is searched as a pattern; a plain text must equal the field's value.
  EXPECT_TRUE(loaded[3].match.at("usuarioFarmacia").is_pattern);
  EXPECT_EQ(std::get<HttpReplyAction>(loaded[4].reply).body, "<h1>503</h1>");
  EXPECT_DOUBLE_EQ(*loaded[4].probability, 0.1);
  EXPECT_TRUE(std::holds_alternative<CloseConnection>(loaded[5].connection));
  EXPECT_TRUE(std::holds_alternative<ResetConnection>(loaded[6].connection));
  EXPECT_EQ(std::get<CutAfterBytes>(loaded[7].connection).bytes, 100u);
  EXPECT_EQ(std::get<Dribble>(loaded[8].connection).chunks, 4);
}

TEST(ScenarioFileTest, NamesTheFileTheRuleAndTheFieldOfEachError) {
  // The message is compared as a prefix only, so a case may leave out the end, such as a limit or
  // the pattern library's own explanation.
  struct Case {
    std::string document;
    std::string message;
  };
  // Rules are counted from 0, and a dotted path leads to the value at fault: "extra.2" is the
  // third item of the list "extra". Numbers like 1e400 exceed what a double can hold (about
  // 1.8e308) and must be reported as out of range at their own place. The oversized name alone has
  // 1,048,576 characters, exactly 1 MiB, so the text around it takes the document past the limit.
  const Case cases[] = {
      // The document as a whole.
      {"{\"rules\": [", "cenarios.json: not valid JSON"},
      {"[]", "cenarios.json: must be an object with \"rules\""},
      {R"({"rules": [], "extra": 1})", "cenarios.json: field \"extra\" is not known"},
      {R"({"rules": {}})", "cenarios.json: field \"rules\" must be a list of rules"},
      {rules("1"), "cenarios.json: rule 0: must be an object"},
      // Unknown actions, fields and operations.
      {rules(R"({"delay_ms": 1}, {"explode": true})"),
       "cenarios.json: rule 1, field \"explode\": is not a known field or action"},
      {rules(R"({"operation": "executarTudo", "close": true})"),
       "cenarios.json: rule 0, field \"operation\": is not an operation of the service"},
      {rules(R"({"match": {"nuCPF": "1"}, "close": true})"),
       "cenarios.json: rule 0, field \"match.nuCPF\": is not a request field"},
      {rules(R"({"match": {"nuCpf": 1}, "close": true})"),
       "cenarios.json: rule 0, field \"match.nuCpf\": must be a text or {\"pattern\": \"...\"}"},
      {rules(R"({"match": {"nuCpf": {"pattern": "(["}}, "close": true})"),
       "cenarios.json: rule 0, field \"match.nuCpf.pattern\": is not a valid pattern"},
      {rules(R"({"match": {"nuCpf": {"regex": "a"}}, "close": true})"),
       "cenarios.json: rule 0, field \"match.nuCpf\": must be a text"},
      {rules(R"({"refuse": {"code": "99S", "mensagem": "x"}})"),
       "cenarios.json: rule 0, field \"refuse.mensagem\": is not a known field"},
      {rules(R"({"refuse": {"message": "x"}})"),
       "cenarios.json: rule 0, field \"refuse.code\": is missing"},
      // Delays.
      {rules(R"({"delay_ms": -5})"),
       "cenarios.json: rule 0, field \"delay_ms\": must not be negative"},
      {rules(R"({"delay_ms": 1.5})"),
       "cenarios.json: rule 0, field \"delay_ms\": must be a whole number"},
      {rules(R"({"delay_ms": {"min": 10}})"),
       "cenarios.json: rule 0, field \"delay_ms\": needs both \"min\" and \"max\""},
      {rules(R"({"delay_ms": {"min": 10, "max": 5}})"),
       "cenarios.json: rule 0, field \"delay_ms.max\": must not be less than \"min\""},
      {rules(R"({"delay_ms": {"min": -1, "max": 5}})"),
       "cenarios.json: rule 0, field \"delay_ms.min\": must not be negative"},
      {rules(R"({"delay_ms": 600001})"),
       "cenarios.json: rule 0, field \"delay_ms\": must be at most"},
      // Probability and times.
      {rules(R"({"close": true, "probability": 1.5})"),
       "cenarios.json: rule 0, field \"probability\": must be a number from 0 to 1"},
      {rules(R"({"close": true, "probability": -0.1})"),
       "cenarios.json: rule 0, field \"probability\": must be a number from 0 to 1"},
      {rules(R"({"close": true, "probability": "0.5"})"),
       "cenarios.json: rule 0, field \"probability\": must be a number from 0 to 1"},
      {rules(R"({"close": true, "times": 0})"),
       "cenarios.json: rule 0, field \"times\": must be at least 1"},
      // Actions that cannot go together, and none at all.
      {rules(R"({"refuse": {"code": "1"}, "fault": {"faultcode": "a"}})"),
       "cenarios.json: rule 0, field \"fault\": cannot stand beside \"refuse\" in one rule"},
      {rules(R"({"http": {"status": 503}, "close": true})"),
       "cenarios.json: rule 0, field \"close\": sends no reply, so it cannot stand beside "
       "\"http\""},
      {rules(R"({"cut_after_bytes": 5, "dribble": {"chunks": 2, "duration_ms": 10}})"),
       "cenarios.json: rule 0, field \"dribble\": cannot stand beside \"cut_after_bytes\""},
      {rules(R"({"operation": "executarEstorno"})"), "cenarios.json: rule 0: has no action"},
      // Each action's own values.
      {rules(R"({"fault": {"faultcode": "a", "http_status": 404}})"),
       "cenarios.json: rule 0, field \"fault.http_status\": must be 500 or 200"},
      {rules(R"({"http": {"status": 99}})"),
       "cenarios.json: rule 0, field \"http.status\": must be at least 200"},
      {rules(R"({"http": {"status": 200, "content_type": "a\r\nX-Evil: 1"}})"),
       "cenarios.json: rule 0, field \"http.content_type\": must be one line"},
      {rules(R"({"cut_after_bytes": -1})"),
       "cenarios.json: rule 0, field \"cut_after_bytes\": must not be negative"},
      {rules(R"({"close": "yes"})"), "cenarios.json: rule 0, field \"close\": must be true"},
      {rules(R"({"dribble": {"chunks": 0, "duration_ms": 10}})"),
       "cenarios.json: rule 0, field \"dribble.chunks\": must be at least 1"},
      {rules(R"({"dribble": {"chunks": 2}})"),
       "cenarios.json: rule 0, field \"dribble.duration_ms\": is missing"},
      // Numbers past what the reader holds, named where they stand.
      {rules(R"({"delay_ms": 1e400})"),
       "cenarios.json: rule 0, field \"delay_ms\": is a number out of range"},
      {rules(R"({"close": true}, {"delay_ms": {"min": 1, "max": -1e999}})"),
       "cenarios.json: rule 1, field \"delay_ms.max\": is a number out of range"},
      {rules(R"({"close": true, "probability": 1E+400})"),
       "cenarios.json: rule 0, field \"probability\": is a number out of range"},
      {R"({"rules": [], "extra": [1, 2, 1e400]})",
       "cenarios.json: field \"extra.2\": is a number out of range"},
      // Nesting and size, whatever the content.
      {R"({"rules": [{"name": )" + std::string(200000, '[') + std::string(200000, ']') + "}]}",
       "cenarios.json: nests deeper than 32 levels"},
      {rules(std::string(40, '[') + std::string(40, ']')), "cenarios.json: nests deeper than 32"},
      {rules(R"({"close": true, "name": ")" + std::string(1 << 20, 'n') + "\"}"),
       "cenarios.json: is larger than 1 MiB"},
      {rules([] {
         // Builds 300 rules with one pattern each. Rules 0 to 255 use up the 256 patterns allowed,
         // so the error names rule 256. The pattern itself is valid, so the count is the only
         // reason for refusal.
         std::string list;
         for (int i = 0; i < 300; ++i) {
           // The comma goes before each rule but the first, as JSON allows none after the last.
           list += std::string(i ? "," : "") +
                   R"({"match": {"nuCpf": {"pattern": "a{1000}"}}, "close": true})";
         }
         return list;
       }()),
       "cenarios.json: rule 256, field \"match.nuCpf.pattern\": is one pattern too many"},
      // Texts that go into XML replies or into a header field.
      {rules(R"({"refuse": {"code": "99S", "message": "a\u0001b"}})"),
       "cenarios.json: rule 0, field \"refuse.message\": holds a character that XML cannot carry"},
      {rules(R"({"refuse": {"code": "9\u00009"}})"),
       "cenarios.json: rule 0, field \"refuse.code\": holds a character that XML cannot carry"},
      {rules(R"({"fault": {"faultcode": "a", "faultstring": "b\uFFFE"}})"),
       "cenarios.json: rule 0, field \"fault.faultstring\": holds a character that XML cannot"},
      {rules(R"({"http": {"status": 200, "content_type": "\u00ff\u00fe"}})"),
       "cenarios.json: rule 0, field \"http.content_type\": must hold only visible ASCII"},
      {rules(R"({"http": {"status": 200, "content_type": "text/plain\u0007"}})"),
       "cenarios.json: rule 0, field \"http.content_type\": must hold only visible ASCII"},
      {rules(R"({"http": {"status": 200, "content_type": "text/plain\u0000"}})"),
       "cenarios.json: rule 0, field \"http.content_type\": must hold only visible ASCII"},
  };
  for (const Case& c : cases) {
    const std::string error = error_of(c.document);
    // Shows only the first 200 characters of the document, since some cases are hundreds of
    // thousands long.
    EXPECT_TRUE(error.starts_with(c.message)) << c.document.substr(0, 200) << "\n gave: " << error;
  }
  // What stays within the bounds loads: tabs and line breaks in a message,
  // any byte in an HTTP body, a large but finite number where a number is free.
  EXPECT_EQ(error_of(rules(R"({"refuse": {"code": "99S", "message": "a\tb\r\nc"}},
                             {"http": {"status": 200, "body": "\u0001\u0000"}},
                             {"close": true, "probability": 1e-400})")),
            "");
}

TEST(ScenarioFileTest, NamesAFileThatCannotBeRead) {
  // The process id in the name keeps test runs at the same time out of each other's folder.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("quenlar-scenarios-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  // Removes the folder when the test ends, however it ends.
  struct Cleanup {
    std::filesystem::path folder;
    ~Cleanup() { std::filesystem::remove_all(folder); }
  } cleanup{folder};
  const std::string large = (folder / "large.json").string();
  // A valid rule followed by 2 MiB of blanks: as JSON it would load, so only its size can be the
  // reason for refusal. The temporary stream closes the file at the end of the statement.
  std::ofstream(large) << rules(R"({"close": true})") << std::string(2 << 20, ' ');
  // Covers a missing file, a folder, a device and a large file. /dev/zero never ends, so reading
  // has to stop at the limit by itself instead of waiting for the end of the file.
  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {"/nonexistent/cenarios.json", "/nonexistent/cenarios.json: cannot be read"},
      {folder.string(), folder.string() + ": is a folder; --scenarios needs a JSON file"},
      {"/dev/zero", "/dev/zero: is larger than 1 MiB, the most a scenario file may be"},
      {large, large + ": is larger than 1 MiB, the most a scenario file may be"},
  };
  for (const auto& c : cases) {
    try {
      load_scenarios(c.path);
      // Reached only when loading returns normally; without it, a path wrongly accepted would pass
      // unnoticed.
      ADD_FAILURE() << c.path << ": no error";
    } catch (const ScenarioError& e) {
      // Here the whole message is compared, unlike the prefixes above.
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

// Takes a list of pairs in which a name may occur more than once, as a request with several
// medicines repeats coCodigoBarra.
RequestFields fields(std::initializer_list<std::pair<const std::string, std::string>> list) {
  return RequestFields(list.begin(), list.end());
}

TEST(ScenarioSetTest, TriesTheRulesInOrderOnOperationAndFields) {
  ScenarioSet set(1);
  // Rule 0 needs an operation and one field, rule 1 two fields on any operation, and rule 2 only
  // an operation.
  set.replace(parse_scenarios(rules(R"(
    {"operation": "executarSolicitacao", "match": {"nuCpf": "77777777343"}, "refuse": {"code": "99S"}},
    {"match": {"usuarioFarmacia": {"pattern": "^lenta\\."}, "coCodigoBarra": "2"}, "delay_ms": 7},
    {"operation": "executarEstorno", "close": true})"),
                              "x"));
  struct Case {
    std::string operation;
    RequestFields fields;
    // The index of the rule expected, or no value when none applies.
    std::optional<int> rule;
  };
  // A plain text must be equal: 7777777734 lacks the last digit and matches nothing. In the fourth
  // case rule 0 fails for want of nuCpf, and rule 1 holds because one of the two bar codes is "2".
  // With "a.lenta.um" the anchor ^ keeps the pattern from matching.
  const Case cases[] = {
      {"executarSolicitacao", fields({{"nuCpf", "77777777343"}}), 0},
      {"confirmarAutorizacao", fields({{"nuCpf", "77777777343"}}), std::nullopt},
      {"executarSolicitacao", fields({{"nuCpf", "7777777734"}}), std::nullopt},
      // Every named field must match; a field held several times (medicines) matches by any.
      {"executarSolicitacao", fields({{"usuarioFarmacia", "lenta.um"}, {"coCodigoBarra", "1"},
                                      {"coCodigoBarra", "2"}}), 1},
      {"executarSolicitacao", fields({{"usuarioFarmacia", "lenta.um"}, {"coCodigoBarra", "1"}}),
       std::nullopt},
      {"executarSolicitacao", fields({{"usuarioFarmacia", "a.lenta.um"}, {"coCodigoBarra", "2"}}),
       std::nullopt},
      {"executarEstorno", fields({}), 2},
  };
  for (const Case& c : cases) {
    const ScenarioDecision d = set.decide(c.operation, c.fields);
    EXPECT_EQ(d.rule, c.rule) << c.operation;
  }
  // Rule 1 names no operation, so it applies even to "x". The decision carries the delay of the
  // rule taken.
  EXPECT_EQ(set.decide("x", fields({{"usuarioFarmacia", "lenta.x"}, {"coCodigoBarra", "2"}})).delay.count(), 7);
}

TEST(ScenarioSetTest, TimesLetsLaterCallsFallThrough) {
  ScenarioSet set(1);
  // Rule 0 may be taken twice and rule 1 has no limit, so four calls take 0, 0, 1, 1.
  set.replace(parse_scenarios(rules(R"({"times": 2, "refuse": {"code": "A"}}, {"refuse": {"code": "B"}})"), "x"));
  std::vector<std::optional<int>> taken;
  for (int i = 0; i < 4; ++i) taken.push_back(set.decide("executarEstorno", {}).rule);
  EXPECT_EQ(taken, (std::vector<std::optional<int>>{0, 0, 1, 1}));
  // taken counts the calls a rule decided. Both rules stand at 2, although rule 0 had been used up
  // when the last two calls came.
  EXPECT_EQ(set.snapshot()[0].taken, 2);
  EXPECT_EQ(set.snapshot()[1].taken, 2);
  // Sets the counts back, so the used-up rule 0 is available again.
  set.restart();
  EXPECT_EQ(set.decide("executarEstorno", {}).rule, 0);
}

// The rules' draws for a run of calls.
std::vector<std::string> draws(std::uint64_t seed) {
  ScenarioSet set(seed);
  // Rule 0 is drawn with probability 0.3. When it is not taken the call falls through to rule 1,
  // which draws a delay, so both kinds of random choice are covered.
  set.replace(parse_scenarios(
      rules(R"({"probability": 0.3, "close": true}, {"delay_ms": {"min": 0, "max": 1000}})"), "x"));
  std::vector<std::string> out;
  for (int i = 0; i < 200; ++i) {
    const auto d = set.decide("executarEstorno", {});
    // Each entry reads as rule and delay, such as "1/640"; -1 would stand for no rule.
    out.push_back(std::to_string(d.rule.value_or(-1)) + "/" + std::to_string(d.delay.count()));
  }
  return out;
}

TEST(ScenarioSetTest, ASeedRepeatsTheDraws) {
  // Each run builds a new set, so an equal result can come only from the equal seed.
  const auto first = draws(42);
  EXPECT_EQ(first, draws(42));
  // Another seed must give another sequence; 200 draws coinciding by chance is out of the question
  // in practice.
  EXPECT_NE(first, draws(43));
  // Entries starting with "0/" are the calls that rule 0 closed.
  const auto closed = std::count_if(first.begin(), first.end(),
                                    [](const std::string& d) { return d.starts_with("0/"); });
  // About 60 of 200 draws; far from none and from all.
  EXPECT_GT(closed, 20);
  EXPECT_LT(closed, 120);
}

TEST(ScenarioSetTest, ProbabilityZeroNeverActsAndOneAlways) {
  ScenarioSet set(7);
  // Rule 0 must be passed over on each of the 50 calls and rule 1 taken on each. The two ends of
  // the range are where a wrong comparison with the random number would show.
  set.replace(parse_scenarios(rules(R"({"probability": 0, "close": true}, {"probability": 1, "reset": true})"), "x"));
  for (int i = 0; i < 50; ++i) EXPECT_EQ(set.decide("executarEstorno", {}).rule, 1);
}

// Patterns are RE2's: searched anywhere in the value, in time linear in it,
// so the patterns that make a backtracking matcher run for hours answer at once.
TEST(ScenarioSetTest, PatternsAreSearchedWithoutBacktracking) {
  // The patterns are written as they stand inside a JSON text, where a backslash is doubled:
  // ^lenta\\. reaches the matcher as ^lenta\. with a literal dot. The nested repetitions are tried
  // on long values that almost match, which is the costly case for backtracking.
  const struct {
    std::string pattern;
    std::string value;
    bool matches;
  } cases[] = {
      {R"(^lenta\\.)", "lenta.um", true},
      {"lenta", "a.lenta.um", true},
      {"^lenta$", "lenta.um", false},
      {"^(a+)+$", std::string(33, 'a') + "!", false},
      {"^(a+)+$", std::string(33, 'a'), true},
      {"^(a|a)*$", std::string(40, 'a') + "b", false},
      {R"(^(\\w+\\s?)*$)", std::string(60, 'x') + "!", false},
      {"(?i)^FARMACIA", "farmacia.demo", true},
      {R"(^\\d{11}$)", "77777777343", true},
      {R"(^\\d{11}$)", "7777777734", false},
  };
  for (const auto& c : cases) {
    ScenarioSet set(1);
    // The pattern is pasted between quotes unescaped, so it must already be valid JSON text.
    set.replace(parse_scenarios(rules(R"({"match": {"usuarioFarmacia": {"pattern": ")" + c.pattern +
                                      R"("}}, "close": true})"),
                                "x"));
    EXPECT_EQ(
        set.decide("executarEstorno", fields({{"usuarioFarmacia", c.value}})).rule.has_value(),
        c.matches)
        << c.pattern << " on " << c.value;
  }
  // What a backtracking matcher takes and RE2 does not, named as the file is read.
  for (const char* pattern : {"(a)\\\\1", "(?=a)b", "(?<=a)b", "a{1001}"}) {
    // The four are a back reference, a look-ahead, a look-behind and a repetition of 1001. RE2
    // allows at most 1000 repetitions, so a{1001} fails where the a{1000} used further up loads.
    const std::string error = error_of(rules(R"({"match": {"nuCpf": {"pattern": ")" +
                                             std::string(pattern) + R"("}}, "close": true})"));
    EXPECT_TRUE(
        error.starts_with("cenarios.json: rule 0, field \"match.nuCpf.pattern\": is not a valid "
                          "pattern (RE2 syntax)"))
        << pattern << " gave: " << error;
  }
}

TEST(ScenarioSetTest, APatternIsNotTriedOnAHugeValue) {
  ScenarioSet set(1);
  // The pattern fits any value ending in "a", the short one and the one of 1 MiB alike. That the
  // second finds no rule is therefore due to its length alone, and the call goes on without an
  // error.
  set.replace(parse_scenarios(rules(R"({"match": {"dnaEstacao": {"pattern": "a+$"}}, "close": true})"), "x"));
  EXPECT_EQ(set.decide("executarSolicitacao", fields({{"dnaEstacao", "aaaa"}})).rule, 0);
  EXPECT_EQ(set.decide("executarSolicitacao", fields({{"dnaEstacao", std::string(1 << 20, 'a')}})).rule,
            std::nullopt);
}

TEST(ScenarioFileTest, TheShippedExamplesLoad) {
  // QUENLAR_SOURCE_DIR comes from the build, so the examples are found whatever folder the tests
  // run in.
  const std::filesystem::path dir = std::filesystem::path(QUENLAR_SOURCE_DIR) / "sim" / "scenarios";
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    // Other files may lie beside the examples; only JSON files are loaded and counted.
    if (entry.path().extension() != ".json") continue;
    ++count;
    EXPECT_NO_THROW(load_scenarios(entry.path().string())) << entry.path();
  }
  // A folder with no JSON files would pass the loop without checking anything, so a minimum number
  // is required.
  EXPECT_GE(count, 6);
}

}  // namespace
}  // namespace quenlar::sim
