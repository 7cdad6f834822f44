/*
 * Turns a JSON scenario document into rules and picks the rule that acts on a call. load_scenarios
 * reads the file and hands its text to parse_scenarios, which builds the list through read_rule;
 * the first problem met raises ScenarioError, so a caller gets the full list or none of it. For a
 * call, request_fields flattens the two parameters into a multimap of texts, and
 * ScenarioSet::decide tests the rules against it and returns the reply, delay and connection
 * action for its caller to carry out. The set's mutex guards the rule list pointer, the counts and
 * the random generator, while the list itself is never altered once in force.
 */
#include "sim/scenarios.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

namespace quenlar::sim {

namespace {

using json = nlohmann::ordered_json;

// Patterns are searched only in values up to this long: the service's fields
// are short, and each call tries every rule's patterns.
constexpr std::size_t kMaxPatternSubject = 4096;
// The memory one compiled pattern may take; a pattern that needs more (a
// counted repetition of thousands) is refused as the file is read.
constexpr std::int64_t kMaxPatternMemory = 256 << 10;
// Patterns in one document, so that their memory together stays bounded too.
constexpr std::size_t kMaxPatterns = 256;
constexpr std::int64_t kMaxChunks = 10'000;
// 1 << 30 is computed as an int and then widened; a larger shift needs a 64-bit left operand, or
// it overflows first.
constexpr std::int64_t kMaxCutBytes = 1 << 30;

// read_rule refuses a key that is not listed here before it reads the rule, so a new field needs
// an entry here as well as its own branch there. Keep the size equal to the number of entries: a
// spare slot would be an empty text and let the key "" through.
constexpr std::array<std::string_view, 13> kRuleKeys{
    "name",  "operation",       "match", "delay_ms", "refuse", "fault",       "http",
    "times", "cut_after_bytes", "close", "reset",    "dribble", "probability"};

// Raises the error of one field of one rule.
class RuleReader {
 public:
  // Keeps a view of the file name, not a copy, so the caller's text must outlive the reader.
  RuleReader(std::string_view file, std::size_t index) : file_(file), index_(index) {}

  // Being [[noreturn]], it lets the checks below run straight on after a failed test. For file
  // a.json, rule 2 and field "times" the message starts: a.json: rule 2, field "times":
  [[noreturn]] void fail(std::string_view field, std::string_view problem) const {
    throw ScenarioError(std::string(file_) + ": rule " + std::to_string(index_) + ", field \"" +
                        std::string(field) + "\": " + std::string(problem));
  }

  // Refuses unknown keys but does not ask for missing ones; callers test the required keys
  // themselves with contains().
  void only_keys(const json& object, std::string_view field,
                 std::initializer_list<std::string_view> keys) const {
    if (!object.is_object()) fail(field, "must be an object");
    for (const auto& [key, value] : object.items()) {
      if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
        fail(std::string(field) + "." + key, "is not a known field");
      }
    }
  }

  std::string text(const json& value, std::string_view field, bool non_empty = false) const {
    if (!value.is_string()) fail(field, "must be a text");
    std::string out = value.get<std::string>();
    if (non_empty && out.empty()) fail(field, "must not be empty");
    return out;
  }

  std::int64_t whole(const json& value, std::string_view field, std::int64_t min,
                     std::int64_t max) const {
    // A number written with a fraction or exponent, such as 5.0, is held as a floating value and
    // refused here.
    if (!value.is_number_integer()) fail(field, "must be a whole number");
    // The upper bound is tested on the unsigned value first: 9223372036854775808 (2^63) would turn
    // negative in the conversion to int64 below and be reported as too small. The cast of max
    // relies on callers passing a max that is not negative.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(max)) {
      fail(field, "must be at most " + std::to_string(max));
    }
    const auto n = value.get<std::int64_t>();
    if (n < min) {
      fail(field, min == 0 ? std::string("must not be negative")
                           : "must be at least " + std::to_string(min));
    }
    if (n > max) fail(field, "must be at most " + std::to_string(max));
    return n;
  }

  std::chrono::milliseconds millis(const json& value, std::string_view field) const {
    return std::chrono::milliseconds(whole(value, field, 0, kMaxScenarioWait.count()));
  }

 private:
  std::string_view file_;
  std::size_t index_;
};

// Where the reader has got to in a document, so that a value it cannot read
// (a number out of range) is named by rule and field; and the nesting it
// refuses, checked as each object or list opens.
class DocumentPlace {
 public:
  explicit DocumentPlace(std::string_view file) : file_(file) {}

  // Called by the JSON parser at each event. steps_ holds one entry for each object or list still
  // open, outermost first. Returning true keeps the value; false would drop it from the parsed
  // document.
  bool operator()(int /*depth*/, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start:
        steps_.push_back({event == json::parse_event_t::array_start, 0, {}});
        // The root counts as level one, so 32 open levels pass and the 33rd raises. ScenarioError
        // is not a json::exception, so it leaves parse_scenarios as it is, past the handlers
        // there.
        if (steps_.size() > kMaxScenarioDepth) {
          throw ScenarioError(std::string(file_) + ": nests deeper than " +
                              std::to_string(kMaxScenarioDepth) + " levels of objects and lists");
        }
        break;
      case json::parse_event_t::key:
        if (!steps_.empty()) steps_.back().key = parsed.get<std::string>();
        break;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        // A closed object or list is itself an item of whatever encloses it, so after the pop
        // control falls through to advance the parent's index: when rule 0 closes, the index in
        // the rules list becomes 1.
        if (!steps_.empty()) steps_.pop_back();
        [[fallthrough]];
      case json::parse_event_t::value:
        // The index moves only after an item is complete. A number out of range raises before its
        // value event, so the index still points at that number.
        if (!steps_.empty() && steps_.back().list) ++steps_.back().index;
        break;
    }
    return true;
  }

  // "FILE: rule 2, field \"delay_ms.min\"", as RuleReader names a field.
  std::string name() const {
    std::string out(file_);
    std::size_t from = 0;
    // Steps 0 and 1 are the root at key "rules" and its list; they become "rule N" and the rest
    // becomes the field path. An open path of rules, item 1, delay_ms, min gives: rule 1, field
    // "delay_ms.min". Elsewhere the path is given from the root.
    if (steps_.size() >= 2 && !steps_[0].list && steps_[0].key == "rules" && steps_[1].list) {
      out += ": rule " + std::to_string(steps_[1].index);
      from = 2;
    }
    std::string field;
    for (std::size_t i = from; i < steps_.size(); ++i) {
      if (!field.empty()) field += '.';
      field += steps_[i].list ? std::to_string(steps_[i].index) : steps_[i].key;
    }
    // The field is empty when the bad number is itself an item of the rules list; the name then
    // ends at the rule.
    if (!field.empty()) out += (from == 2 ? ", field \"" : ": field \"") + field + "\"";
    return out;
  }

 private:
  struct Step {
    bool list = false;
    std::size_t index = 0;  // in a list: the item being read
    std::string key;        // in an object: the field being read
  };
  std::string_view file_;
  std::vector<Step> steps_;
};

// Whether a text holds only characters an XML 1.0 document may carry: no
// control character but tab, line feed and carriage return, and neither
// U+FFFE nor U+FFFF. The parser has already refused invalid UTF-8.
bool xml_text(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
    // In UTF-8 U+FFFE is EF BF BE and U+FFFF is EF BF BF. Masking the last bit maps both to BE,
    // while U+FFFD, ending in BD, gives BC and passes.
    if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE) {
      return false;
    }
  }
  return true;
}

// Whether a text can be an HTTP field's value: visible ASCII, spaces and tabs.
bool field_value(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c < 0x7F);
  });
}

// The names a rule may match on: every field of every operation's parameters.
const std::set<std::string, std::less<>>& request_field_names() {
  // Built on the first call and shared afterwards; the language makes that initialization safe
  // between threads.
  static const std::set<std::string, std::less<>> names = [] {
    std::set<std::string, std::less<>> out;
    const auto add = [&out](std::string_view class_name) {
      for (const FieldInfo& f : fields_of(class_name)) {
        // add_fields never emits an array under its own name, only the fields of its items, so a
        // rule on the array's name could not match.
        if (f.kind != FieldKind::MedicamentoArray && f.kind != FieldKind::ItemPesquisaArray) {
          out.emplace(f.name);
        }
      }
    };
    // The names are pooled over the operations, so a rule may name a field that its own operation
    // lacks; it is accepted here and then matches no request without that field.
    for (const OperationInfo* op : operations()) add(op->in0->xml_type);
    add("UsuarioFarmaciaDTO");
    add("MedicamentoDTO");
    return out;
  }();
  return names;
}

// A plain text becomes an exact match and {"pattern": "..."} a compiled one. patterns is the
// running count for the whole document, so the caller must pass the same variable for each rule.
FieldMatch read_match(const RuleReader& reader, const json& value, const std::string& field,
                      std::size_t& patterns) {
  if (value.is_string()) return FieldMatch{value.get<std::string>(), false, nullptr};
  if (!value.is_object() || !value.contains("pattern")) {
    reader.fail(field, "must be a text or {\"pattern\": \"...\"}");
  }
  reader.only_keys(value, field, {"pattern"});
  // Counted before compiling, so the 257th pattern is refused without spending memory on it.
  if (++patterns > kMaxPatterns) {
    reader.fail(field + ".pattern",
                "is one pattern too many: a document may hold " + std::to_string(kMaxPatterns));
  }
  FieldMatch match{reader.text(value["pattern"], field + ".pattern"), true, nullptr};
  RE2::Options options;
  // RE2 would otherwise log a bad pattern itself; the error goes into the ScenarioError below
  // instead.
  options.set_log_errors(false);
  options.set_max_mem(kMaxPatternMemory);
  // An RE2 object cannot be copied, so it is shared, which keeps FieldMatch and the rules holding
  // it copyable. Matching on a const RE2 is safe from several threads, and ScenarioSet::decide
  // relies on that as it matches without its lock.
  auto pattern = std::make_shared<const RE2>(match.text, options);
  if (!pattern->ok()) {
    reader.fail(field + ".pattern", "is not a valid pattern (RE2 syntax): " + pattern->error());
  }
  match.pattern = std::move(pattern);
  return match;
}

std::optional<DelayRange> read_delay(const RuleReader& reader, const json& value) {
  if (value.is_object()) {
    reader.only_keys(value, "delay_ms", {"min", "max"});
    // Both keys must be known to exist before the reads below: operator[] on a const json object
    // has no defined result for a missing key.
    if (!value.contains("min") || !value.contains("max")) {
      reader.fail("delay_ms", "needs both \"min\" and \"max\"");
    }
    DelayRange range{reader.millis(value["min"], "delay_ms.min"),
                     reader.millis(value["max"], "delay_ms.max")};
    if (range.max < range.min) reader.fail("delay_ms.max", "must not be less than \"min\"");
    return range;
  }
  // A bare number is a range of one value: 250 becomes min 250 and max 250.
  const auto fixed = reader.millis(value, "delay_ms");
  return DelayRange{fixed, fixed};
}

// Checks the keys first, then the conditions and limits, then the reply, then the connection. The
// reply has to be read before the connection, because close and reset look at reply_field to
// refuse a rule that also asks for a reply.
ScenarioRule read_rule(std::string_view file, std::size_t index, const json& rule,
                       std::size_t& patterns) {
  const RuleReader reader(file, index);
  if (!rule.is_object()) {
    throw ScenarioError(std::string(file) + ": rule " + std::to_string(index) +
                        ": must be an object");
  }
  for (const auto& [key, value] : rule.items()) {
    if (std::find(kRuleKeys.begin(), kRuleKeys.end(), key) == kRuleKeys.end()) {
      reader.fail(key, "is not a known field or action");
    }
  }
  ScenarioRule out;
  // The parsed rule written out again on one line: the key order is kept, the file's spacing is
  // not. ScenarioSet::snapshot reports this text.
  out.source = rule.dump();
  // The name is only checked to be a text; it gets no member of its own and lives on in source.
  if (rule.contains("name")) reader.text(rule["name"], "name");
  if (rule.contains("operation")) {
    std::string op = reader.text(rule["operation"], "operation");
    if (!find_operation(op)) reader.fail("operation", "is not an operation of the service");
    out.operation = std::move(op);
  }
  if (rule.contains("match")) {
    const json& match = rule["match"];
    if (!match.is_object()) reader.fail("match", "must be an object of request fields");
    for (const auto& [name, value] : match.items()) {
      const std::string field = "match." + name;
      if (!request_field_names().contains(name)) reader.fail(field, "is not a request field");
      out.match.emplace(name, read_match(reader, value, field, patterns));
    }
  }
  if (rule.contains("delay_ms")) out.delay = read_delay(reader, rule["delay_ms"]);
  if (rule.contains("times")) {
    out.times = reader.whole(rule["times"], "times", 1, std::numeric_limits<std::int64_t>::max());
  }
  if (rule.contains("probability")) {
    const json& p = rule["probability"];
    if (!p.is_number()) reader.fail("probability", "must be a number from 0 to 1");
    const double value = p.get<double>();
    if (!(value >= 0 && value <= 1)) reader.fail("probability", "must be a number from 0 to 1");
    out.probability = value;
  }

  // At most one reply and at most one thing done to the connection.
  std::string reply_field;
  // Records the first reply field so that a second one is refused by name. With "refuse" and
  // "http" in one rule, the error is on "http", which cannot stand beside "refuse".
  const auto set_reply = [&](const char* field, ReplyAction action) {
    if (!reply_field.empty()) {
      reader.fail(field, "cannot stand beside \"" + reply_field + "\" in one rule");
    }
    reply_field = field;
    out.reply = std::move(action);
  };
  // Texts that go into an XML reply.
  const auto xml = [&reader](const json& value, const std::string& field, bool non_empty) {
    std::string out = reader.text(value, field, non_empty);
    if (!xml_text(out)) {
      reader.fail(field, "holds a character that XML cannot carry (a control character)");
    }
    return out;
  };
  if (rule.contains("refuse")) {
    const json& r = rule["refuse"];
    reader.only_keys(r, "refuse", {"code", "message"});
    if (!r.contains("code")) reader.fail("refuse.code", "is missing");
    set_reply("refuse", Refusal{xml(r["code"], "refuse.code", true),
                                r.contains("message") ? xml(r["message"], "refuse.message", false)
                                                      : std::string()});
  }
  if (rule.contains("fault")) {
    const json& f = rule["fault"];
    reader.only_keys(f, "fault", {"faultcode", "faultstring", "http_status"});
    if (!f.contains("faultcode")) reader.fail("fault.faultcode", "is missing");
    FaultReply fault{xml(f["faultcode"], "fault.faultcode", true),
                     f.contains("faultstring") ? xml(f["faultstring"], "fault.faultstring", false)
                                               : std::string(),
                     500};
    if (f.contains("http_status")) {
      // The wide range keeps the cast to int exact and lets a plausible status such as 404 reach
      // the clearer message below.
      fault.http_status = static_cast<int>(reader.whole(f["http_status"], "fault.http_status", 0, 999));
      if (fault.http_status != 500 && fault.http_status != 200) {
        reader.fail("fault.http_status", "must be 500 or 200");
      }
    }
    set_reply("fault", std::move(fault));
  }
  if (rule.contains("http")) {
    const json& h = rule["http"];
    reader.only_keys(h, "http", {"status", "content_type", "body"});
    if (!h.contains("status")) reader.fail("http.status", "is missing");
    HttpReplyAction http;
    http.status = static_cast<int>(reader.whole(h["status"], "http.status", 200, 599));
    http.content_type = h.contains("content_type")
                            ? reader.text(h["content_type"], "http.content_type", true)
                            : std::string("text/plain; charset=utf-8");
    // Line breaks would fail field_value too; testing them first gives the more exact message.
    if (http.content_type.find_first_of("\r\n") != std::string::npos) {
      reader.fail("http.content_type", "must be one line");
    }
    if (!field_value(http.content_type)) {
      reader.fail("http.content_type",
                  "must hold only visible ASCII characters and spaces (no control character)");
    }
    // The body is sent as given and need not be XML, so it skips the character check that refusal
    // and fault texts pass.
    if (h.contains("body")) http.body = reader.text(h["body"], "http.body");
    set_reply("http", std::move(http));
  }

  std::string connection_field;
  const auto set_connection = [&](const char* field, ConnectionAction action) {
    if (!connection_field.empty()) {
      reader.fail(field, "cannot stand beside \"" + connection_field + "\" in one rule");
    }
    connection_field = field;
    out.connection = action;
  };
  for (const char* flag : {"close", "reset"}) {
    if (!rule.contains(flag)) continue;
    if (!rule[flag].is_boolean()) reader.fail(flag, "must be true");
    // A flag set to false counts as absent: it clashes with nothing, and a rule whose only action
    // is "close": false is refused below as having none.
    if (!rule[flag].get<bool>()) continue;
    if (!reply_field.empty()) {
      reader.fail(flag, "sends no reply, so it cannot stand beside \"" + reply_field + "\"");
    }
    set_connection(flag, std::string_view(flag) == "close" ? ConnectionAction(CloseConnection{})
                                                           : ConnectionAction(ResetConnection{}));
  }
  if (rule.contains("cut_after_bytes")) {
    // Unlike close and reset, cutting and dribbling work on a reply that is sent, so they may
    // stand beside refuse, fault or http.
    set_connection("cut_after_bytes",
                   CutAfterBytes{static_cast<std::size_t>(
                       reader.whole(rule["cut_after_bytes"], "cut_after_bytes", 0, kMaxCutBytes))});
  }
  if (rule.contains("dribble")) {
    const json& d = rule["dribble"];
    reader.only_keys(d, "dribble", {"chunks", "duration_ms"});
    if (!d.contains("chunks")) reader.fail("dribble.chunks", "is missing");
    if (!d.contains("duration_ms")) reader.fail("dribble.duration_ms", "is missing");
    set_connection("dribble",
                   Dribble{static_cast<int>(reader.whole(d["chunks"], "dribble.chunks", 1, kMaxChunks)),
                           reader.millis(d["duration_ms"], "dribble.duration_ms")});
  }
  // A delay alone is enough, even one of 0. Conditions and limits (operation, match, times,
  // probability) are not actions.
  if (reply_field.empty() && connection_field.empty() && !out.delay) {
    throw ScenarioError(std::string(file) + ": rule " + std::to_string(index) +
                        ": has no action (refuse, fault, http, delay_ms, cut_after_bytes, close, "
                        "reset or dribble)");
  }
  return out;
}

std::string number_text(double value) {
  char buffer[64];
  // Gives the shortest text that reads back as the same double, so 2.50 becomes "2.5" and 3.0
  // becomes "3"; an exact match must be written that way. 64 bytes hold any such text.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// Adds to out without clearing it, and calls itself for the items of an array, so several items
// leave several entries under one name.
void add_fields(const Dto& dto, RequestFields& out) {
  for (const FieldInfo& f : fields_of(dto.class_name())) {
    switch (f.kind) {
      case FieldKind::Text:
        out.emplace(f.name, dto.text(f.name));
        break;
      case FieldKind::Double:
        out.emplace(f.name, number_text(dto.number(f.name)));
        break;
      case FieldKind::Integer:
        out.emplace(f.name, std::to_string(dto.integer(f.name)));
        break;
      case FieldKind::DateTime:
        // A date-time without a value adds no entry, so a rule that names the field cannot match,
        // not even with an empty text.
        if (auto value = dto.date_time(f.name)) out.emplace(f.name, *value);
        break;
      case FieldKind::MedicamentoArray:
      case FieldKind::ItemPesquisaArray:
        for (const Dto& item : dto.array(f.name)) add_fields(item, out);
        break;
    }
  }
}

// All conditions must hold, and a rule with none matches every request.
bool rule_matches(const ScenarioRule& rule, std::string_view operation,
                  const RequestFields& fields) {
  if (rule.operation && *rule.operation != operation) return false;
  for (const auto& field_match : rule.match) {
    const auto& wanted = field_match.second;
    const auto [first, last] = fields.equal_range(field_match.first);
    // One matching value under the name is enough, and each condition is tested on its own. If one
    // medicine holds 1 and 5 in two fields and another holds 2 and 9, a rule wanting 1 and 9
    // matches.
    if (std::none_of(first, last, [&wanted](const auto& f) { return wanted.matches(f.second); })) {
      return false;
    }
  }
  return true;
}

}  // namespace

// A pattern may match anywhere in the value; it needs ^ and $ to cover the whole. A value over
// 4096 bytes never matches a pattern, though an exact text has no such limit. When is_pattern is
// set, pattern must not be null, as read_match ensures.
bool FieldMatch::matches(std::string_view value) const {
  if (!is_pattern) return value == text;
  if (value.size() > kMaxPatternSubject) return false;
  return RE2::PartialMatch(re2::StringPiece(value.data(), value.size()), *pattern);
}

std::vector<ScenarioRule> parse_scenarios(std::string_view document, std::string_view file_name) {
  if (document.size() > kMaxScenarioBytes) {
    throw ScenarioError(std::string(file_name) + ": is larger than " +
                        std::to_string(kMaxScenarioBytes >> 20) +
                        " MiB, the most a scenario document may be");
  }
  json root;
  DocumentPlace place(file_name);
  try {
    // The parser takes its callback by value. std::ref makes it work on this very place, so that
    // place.name() in the handler below sees the steps reached.
    root = json::parse(document, std::ref(place));
  } catch (const json::parse_error& e) {
    throw ScenarioError(std::string(file_name) + ": not valid JSON: " + e.what());
  } catch (const json::out_of_range&) {
    // A number past what a double holds (1e400).
    throw ScenarioError(place.name() + ": is a number out of range");
  } catch (const json::exception& e) {
    // json::exception is the base of the two types caught above, so this handler must stay last.
    throw ScenarioError(std::string(file_name) + ": cannot be read: " + e.what());
  }
  if (!root.is_object() || !root.contains("rules")) {
    throw ScenarioError(std::string(file_name) + ": must be an object with \"rules\"");
  }
  for (const auto& [key, value] : root.items()) {
    if (key != "rules") {
      throw ScenarioError(std::string(file_name) + ": field \"" + key + "\" is not known");
    }
  }
  const json& rules = root["rules"];
  if (!rules.is_array()) {
    throw ScenarioError(std::string(file_name) + ": field \"rules\" must be a list of rules");
  }
  std::vector<ScenarioRule> out;
  // One count for the whole document, carried through every rule by reference.
  std::size_t patterns = 0;
  for (std::size_t i = 0; i < rules.size(); ++i) {
    out.push_back(read_rule(file_name, i, rules[i], patterns));
  }
  return out;
}

std::vector<ScenarioRule> load_scenarios(const std::string& path) {
  std::error_code ec;
  // The error_code form does not throw; a missing path gives false and is reported by the open
  // below.
  if (std::filesystem::is_directory(path, ec)) {
    throw ScenarioError(path + ": is a folder; --scenarios needs a JSON file");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ScenarioError(path + ": cannot be read");
  // One byte past the cap tells a file over it, whatever its kind (/dev/zero).
  std::string text(kMaxScenarioBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // Reaching the end before the buffer is full sets the fail bit for any file within the cap, so
  // only bad() tells a real read error.
  if (in.bad()) throw ScenarioError(path + ": cannot be read");
  // Drops the unread tail of the buffer, whose zero bytes would otherwise reach the JSON parser.
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMaxScenarioBytes) {
    throw ScenarioError(path + ": is larger than " + std::to_string(kMaxScenarioBytes >> 20) +
                        " MiB, the most a scenario file may be");
  }
  return parse_scenarios(text, path);
}

// Both parameters share one multimap, so a field name found in both keeps both values and a rule
// can match either.
RequestFields request_fields(const Dto& in0, const Dto& in1) {
  RequestFields out;
  add_fields(in0, out);
  add_fields(in1, out);
  return out;
}

// Starts with an empty list, not a null pointer, so decide and snapshot can follow rules_ before
// the first replace.
ScenarioSet::ScenarioSet(std::uint64_t seed)
    : seed_(seed), random_(seed), rules_(std::make_shared<const std::vector<ScenarioRule>>()) {}

// The random generator is left where it stands; only restart sets it back to the seed.
void ScenarioSet::replace(std::vector<ScenarioRule> rules) {
  auto in_force = std::make_shared<const std::vector<ScenarioRule>>(std::move(rules));
  std::lock_guard lock(mutex_);
  // The counts and the list change under one lock because decide and snapshot use a rule's
  // position as its index into taken_.
  taken_.assign(in_force->size(), 0);
  rules_ = std::move(in_force);
}

ScenarioDecision ScenarioSet::decide(std::string_view operation, const RequestFields& fields) {
  while (true) {
    std::shared_ptr<const std::vector<ScenarioRule>> rules;
    {
      std::lock_guard lock(mutex_);
      // This copy keeps the list alive while it is matched without the lock, even if replace swaps
      // it out. It also makes the comparison below sound: a new list cannot take the address of
      // one still held.
      rules = rules_;
    }
    std::vector<std::size_t> matching;
    for (std::size_t i = 0; i < rules->size(); ++i) {
      if (rule_matches((*rules)[i], operation, fields)) matching.push_back(i);
    }
    std::lock_guard lock(mutex_);
    // Rules replaced meanwhile: the counts are the new rules', so match again.
    if (rules != rules_) continue;
    for (const std::size_t i : matching) {
      const ScenarioRule& rule = (*rules)[i];
      // A rule that is used up is passed over without a draw, and later matching rules still get
      // their turn.
      if (rule.times && taken_[i] >= *rule.times) continue;
      // The draw lies in [0, 1), so probability 0 never acts and 1 always does. A rule without a
      // probability makes no draw, and a failed draw does not count towards times.
      if (rule.probability &&
          !(std::uniform_real_distribution<double>(0.0, 1.0)(random_) < *rule.probability)) {
        continue;
      }
      ++taken_[i];
      ScenarioDecision decision{static_cast<int>(i), {}, rule.reply, rule.connection};
      if (rule.delay) {
        // Both ends can be drawn, and min 100 with max 100 always gives 100. The distribution
        // requires min <= max, which read_delay has checked.
        decision.delay = std::chrono::milliseconds(std::uniform_int_distribution<std::int64_t>(
            rule.delay->min.count(), rule.delay->max.count())(random_));
      }
      return decision;
    }
    // No rule acted: the index is unset, the delay is zero, and the reply and connection hold
    // monostate, so the programme's own verdict stands.
    return {};
  }
}

void ScenarioSet::restart() {
  std::lock_guard lock(mutex_);
  std::fill(taken_.begin(), taken_.end(), 0);
  // With the same rules, the same calls in the same order then get the same decisions again. Calls
  // from several threads draw in the order they take the lock.
  random_.seed(seed_);
}

std::vector<ScenarioSet::RuleState> ScenarioSet::snapshot() const {
  // One lock covers the whole copy, so the counts belong to the sources they stand beside.
  std::lock_guard lock(mutex_);
  std::vector<RuleState> out;
  for (std::size_t i = 0; i < rules_->size(); ++i) out.push_back({(*rules_)[i].source, taken_[i]});
  return out;
}

}  // namespace quenlar::sim
