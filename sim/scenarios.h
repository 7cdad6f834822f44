// The kit's scenarios: rules, read from a JSON file, that choose for a call a
// refusal, a fault, another HTTP reply, a delay or a broken connection in place
// of (or before) the programme's own verdict.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sim/dto.h"

namespace re2 {
class RE2;
}

namespace quenlar::sim {

// A scenario file that cannot be used; the message names the file, the rule
// and the field.
class ScenarioError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The longest delay or dribble a rule may ask for.
inline constexpr std::chrono::milliseconds kMaxScenarioWait{600'000};
// The largest scenario document, from a file or a request, in bytes.
inline constexpr std::size_t kMaxScenarioBytes = 1 << 20;
// How deep a scenario document's objects and lists may nest; a rule needs five.
inline constexpr std::size_t kMaxScenarioDepth = 32;

// One field's condition: the exact text, or a pattern searched in it. A
// pattern is RE2's syntax, matched in time linear in the value (no
// backreferences, no lookaround), so no pattern can stall a call.
struct FieldMatch {
  std::string text;  // the exact text, or the pattern as written
  bool is_pattern = false;
  std::shared_ptr<const re2::RE2> pattern;

  bool matches(std::string_view value) const;
};

// The reply of a refusal, as the programme writes it for the operation.
struct Refusal {
  std::string code;
  std::string message;
};

// A SOAP fault, sent with status 500 or 200.
struct FaultReply {
  std::string faultcode;
  std::string faultstring;
  int http_status = 500;
};

// Any HTTP reply.
struct HttpReplyAction {
  int status = 200;
  std::string content_type;
  std::string body;
};

// What replaces the programme's verdict; none keeps the verdict.
using ReplyAction = std::variant<std::monostate, Refusal, FaultReply, HttpReplyAction>;

// The reply's body sent up to this many bytes, then the connection closed.
struct CutAfterBytes {
  std::size_t bytes = 0;
};
// The connection closed without a reply.
struct CloseConnection {};
// The connection reset (RST) without a reply.
struct ResetConnection {};
// The reply sent in this many chunks spread over the duration.
struct Dribble {
  int chunks = 1;
  std::chrono::milliseconds duration{0};
};

// What happens on the connection; none sends the reply whole.
using ConnectionAction =
    std::variant<std::monostate, CutAfterBytes, CloseConnection, ResetConnection, Dribble>;

struct DelayRange {
  std::chrono::milliseconds min{0};
  std::chrono::milliseconds max{0};
};

struct ScenarioRule {
  std::optional<std::string> operation;  // none: every operation
  std::map<std::string, FieldMatch> match;
  std::optional<DelayRange> delay;
  ReplyAction reply;
  ConnectionAction connection;
  std::optional<std::int64_t> times;  // none: no limit
  std::optional<double> probability;  // none: always
  std::string source;                 // the rule as written in the file (JSON)
};

// Reads a scenario document of at most kMaxScenarioBytes, nested at most
// kMaxScenarioDepth deep. Raises ScenarioError naming `file_name`, the rule
// (from 0, as the journal counts) and the field.
std::vector<ScenarioRule> parse_scenarios(std::string_view document, std::string_view file_name);

// Reads a scenario file; raises ScenarioError when it cannot be read or used
// (a folder, or a file over kMaxScenarioBytes, included).
std::vector<ScenarioRule> load_scenarios(const std::string& path);

// A request's fields by name, as rules match them: every text, number and
// date-time field of both parameters and of their medicines.
using RequestFields = std::multimap<std::string, std::string, std::less<>>;
RequestFields request_fields(const Dto& in0, const Dto& in1);

// The outcome of the rules for one call.
struct ScenarioDecision {
  std::optional<int> rule;  // the index of the rule that acted, none when none did
  std::chrono::milliseconds delay{0};
  ReplyAction reply;
  ConnectionAction connection;
};

// The rules in force with what each has taken; safe to use from several threads.
class ScenarioSet {
 public:
  explicit ScenarioSet(std::uint64_t seed);

  // Puts these rules in force, their counts at zero.
  void replace(std::vector<ScenarioRule> rules);
  // Tries the rules in order; the first that matches and whose times and
  // probability allow it acts, and counts the call. Patterns are matched
  // outside the lock that the counts, the draws and the other calls share.
  ScenarioDecision decide(std::string_view operation, const RequestFields& fields);
  // As a fresh start: zeroes the counts of the rules in force and restarts
  // the draws from the seed.
  void restart();

  struct RuleState {
    std::string source;
    std::int64_t taken = 0;
  };
  std::vector<RuleState> snapshot() const;
  std::uint64_t seed() const { return seed_; }

 private:
  const std::uint64_t seed_;
  mutable std::mutex mutex_;
  std::mt19937_64 random_;
  // Never changed once in force, so that calls match them without the lock.
  std::shared_ptr<const std::vector<ScenarioRule>> rules_;
  std::vector<std::int64_t> taken_;
};

}  // namespace quenlar::sim
