/*
 * Checks AdminApi in process: a test fills an AdminRequest, passes it to answer() and looks at the
 * status, header fields and JSON body of the AdminReply, with no socket between. The fixture owns
 * the store and the scenario set that the API works on, so tests plant calls and rules directly
 * and then look at the same objects to see what a request changed. Settings go in through the
 * constructor, so a test that needs a token, host names or a scenario file builds a new API over
 * the same data. Two tests ahead of the fixture cover loopback detection and token comparison
 * alone.
 */
#include "sim/admin_api.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

namespace quenlar::sim {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

TEST(AdminAccessTest, KnowsLoopbackAddresses) {
  struct Case {
    std::string address;
    bool loopback;
  };
  const Case cases[] = {
      {"127.0.0.1", true},      {"127.8.9.10", true},   {"::1", true},
      {"[::1]", true},          {"::ffff:127.0.0.1", true}, {"10.0.0.1", false},
      {"128.0.0.1", false},     {"::2", false},         {"::ffff:10.0.0.1", false},
      {"localhost", false},     {"", false},            {"127.0.0.1.evil", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_loopback(c.address), c.loopback) << c.address;
}

// The wrong values include the token one character short, one character long and in capitals, so
// neither a prefix match nor a comparison that ignores case gets through.
TEST(AdminAccessTest, TheTokenMustMatchWhole) {
  const AdminToken token("s3cr3t-token");
  EXPECT_TRUE(token.accepts("s3cr3t-token"));
  for (const char* wrong : {"", "s3cr3t-toke", "s3cr3t-token2", "S3CR3T-TOKEN", "x"}) {
    EXPECT_FALSE(token.accepts(wrong)) << wrong;
  }
  // A default-constructed token must refuse even an empty string, which a bare comparison of two
  // empty strings would accept.
  EXPECT_FALSE(AdminToken().accepts(""));
}

class AdminApiTest : public ::testing::Test {
 protected:
  // Sends a request that already meets the Host and mark rules, so a test that uses it exercises
  // the peer, token, path, query and body rules. The path may carry a query, still
  // percent-encoded; it goes to whichever API object is current.
  AdminReply ask(std::string method, std::string path, std::string peer = "127.0.0.1",
                 std::optional<std::string> authorization = {}, std::string body = {}) {
    std::string query;
    // AdminRequest holds path and query apart. The query is copied out before resize() cuts the
    // path, since the other order would lose it; "/a?b=1" becomes "/a" and "b=1".
    if (const auto q = path.find('?'); q != std::string::npos) {
      query = path.substr(q + 1);
      path.resize(q);
    }
    AdminRequest request;
    request.method = std::move(method);
    request.path = std::move(path);
    request.query = std::move(query);
    request.peer = std::move(peer);
    request.authorization = std::move(authorization);
    request.body = std::move(body);
    // As a script on this computer asks: the kit's own address, the mark on
    // what changes state.
    request.host = "127.0.0.1:8080";
    request.marked = true;
    return api_->answer(request);
  }
  // Names are compared with case. An absent field gives an empty string, which lets a table expect
  // "" for a reply that has no Allow.
  static std::string header(const AdminReply& reply, const std::string& name) {
    for (const auto& [n, v] : reply.fields) {
      if (n == name) return v;
    }
    return "";
  }
  // Replaces the API but not the store or the scenarios, so calls and rules planted earlier stay.
  void with(AdminSettings settings) {
    api_ = std::make_unique<AdminApi>(store_, scenarios_, std::move(settings));
  }
  // Appends straight to the store, past the server. No authorisation number is set, and the
  // listing test relies on that to see a null; it also reads back the status 200 and scenario 2
  // given here.
  void add_call(std::string operation, std::string cnpj) {
    CallRecord c;
    c.time = "2026-12-16T12:00:00.000Z";
    c.client = "127.0.0.1";
    c.operation = std::move(operation);
    c.cnpj = std::move(cnpj);
    c.code = "00S";
    c.http_status = 200;
    c.duration_ms = 3;
    c.scenario = 2;
    c.request = "<senhaFarmacia>********</senhaFarmacia>";
    c.reply = "<r/>";
    store_.append_call(c);
  }

  // The API is built from the store and the scenarios, so it is declared after them: members are
  // initialised in this order and destroyed in reverse.
  KitStore store_{StoreOptions{}};
  // 99 is the seed of the draws; the health and reset tests expect it back in the replies.
  ScenarioSet scenarios_{99};
  std::unique_ptr<AdminApi> api_ = std::make_unique<AdminApi>(store_, scenarios_, AdminSettings{});
};

// With no token set, a remote peer gets 403 if it offers nothing and 401 if it offers a bearer;
// with one set, it gets 401 in both cases unless the bearer is right. Loopback passes without
// Authorization, but once it sends one it is judged by it.
TEST_F(AdminApiTest, AnswersOnlyWhomItShould) {
  struct Case {
    bool token_set;
    std::string peer;
    std::optional<std::string> authorization;
    int status;
  };
  // The scheme is matched without regard to case and spaces around the token are dropped, so
  // "bearer  tok-123 " passes. Another scheme, or the token with no scheme, does not.
  const Case cases[] = {
      // Without a token: loopback only.
      {false, "127.0.0.1", {}, 200},
      {false, "::1", {}, 200},
      {false, "192.168.0.7", {}, 403},
      {false, "192.168.0.7", "Bearer anything", 401},
      // With a token: the right bearer from anywhere; loopback as before.
      {true, "192.168.0.7", "Bearer tok-123", 200},
      {true, "192.168.0.7", "bearer  tok-123 ", 200},
      {true, "192.168.0.7", {}, 401},
      {true, "192.168.0.7", "Bearer tok-12", 401},
      {true, "192.168.0.7", "Basic dG9rLTEyMw==", 401},
      {true, "192.168.0.7", "tok-123", 401},
      {true, "127.0.0.1", {}, 200},
      // A wrong token is refused even from loopback.
      {true, "127.0.0.1", "Bearer wrong", 401},
  };
  for (const Case& c : cases) {
    AdminSettings settings;
    if (c.token_set) settings.token = AdminToken("tok-123");
    with(std::move(settings));
    const AdminReply reply = ask("GET", "/__quenlar/health", c.peer, c.authorization);
    EXPECT_EQ(reply.status, c.status) << c.peer << " " << c.authorization.value_or("-");
    // HTTP requires a 401 to name the scheme to use.
    if (reply.status == 401) {
      EXPECT_EQ(header(reply, "WWW-Authenticate"), "Bearer");
    }
    // The token is never echoed.
    EXPECT_EQ(reply.body.find("tok-123"), std::string::npos);
  }
  // Paths are not revealed to whom may not ask.
  with(AdminSettings{});
  // The same path gives 404 from loopback, so the access check has to run before the path is
  // looked up.
  EXPECT_EQ(ask("GET", "/__quenlar/nothing", "10.1.1.1").status, 403);
}

// What a page of another site can make the user's browser send: a request to
// a name of its own that now resolves to 127.0.0.1 (to read the journal), a
// request from its own origin, or a plain form's POST (to reset the kit).
// Each is refused before anything changes; the kit's own page and scripts are
// answered.
TEST_F(AdminApiTest, RefusesWhatAPageOfAnotherSiteCouldSend) {
  // The defaults describe an unmarked plain HTTP request from loopback, without a token, that
  // should pass. A row that stops early therefore expects 200.
  struct Case {
    std::string what;
    std::string method;
    std::string path;
    // Unset means that the request has no Host field, which is refused.
    std::optional<std::string> host;
    std::optional<std::string> origin = {};
    // The media type is compared whole, without case and without its parameters:
    // "Application/JSON; charset=utf-8" counts as JSON, "application/jsonp" does not.
    std::optional<std::string> content_type = {};
    bool marked = false;
    bool tls = false;
    std::string peer = "127.0.0.1";
    std::optional<std::string> authorization = {};
    int status = 200;
  };
  const Case cases[] = {
      // Host names the kit: its loopback names, any case, or the host of --listen.
      {"own address", "GET", "/__quenlar/calls", "127.0.0.1:8080"},
      {"localhost", "GET", "/__quenlar/calls", "LocalHost:8080"},
      {"IPv6 loopback", "GET", "/__quenlar/calls", "[::1]:8080"},
      {"--listen host", "GET", "/__quenlar/calls", "kit.lan:8080"},
      {"another site's name", "GET", "/__quenlar/calls", "attacker.example:8080", {}, {}, false,
       false, "127.0.0.1", {}, 403},
      {"a name that starts like ours", "GET", "/__quenlar/calls", "127.0.0.1.attacker.example",
       {}, {}, false, false, "127.0.0.1", {}, 403},
      {"no Host", "GET", "/__quenlar/health", std::nullopt, {}, {}, false, false, "127.0.0.1",
       {}, 403},
      {"a bearer of the token may use any name", "GET", "/__quenlar/calls", "10.0.0.5:8080", {},
       {}, false, false, "10.0.0.9", "Bearer tok-123-tok-123"},
      // Origin, when sent, is the kit's own: scheme, name and port.
      {"same origin", "GET", "/__quenlar/calls", "127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"same origin, default port", "GET", "/__quenlar/calls", "localhost", "http://localhost:80"},
      {"same origin over HTTPS", "GET", "/__quenlar/calls", "localhost:8443",
       "https://localhost:8443", {}, false, true},
      {"another site", "GET", "/__quenlar/calls", "127.0.0.1:8080", "http://attacker.example",
       {}, false, false, "127.0.0.1", {}, 403},
      {"another port", "GET", "/__quenlar/calls", "127.0.0.1:8080", "http://127.0.0.1:3000", {},
       false, false, "127.0.0.1", {}, 403},
      {"another name of this computer", "GET", "/__quenlar/calls", "127.0.0.1:8080",
       "http://localhost:8080", {}, false, false, "127.0.0.1", {}, 403},
      {"another scheme", "GET", "/__quenlar/calls", "127.0.0.1:8080", "https://127.0.0.1:8080",
       {}, false, false, "127.0.0.1", {}, 403},
      {"an opaque origin", "POST", "/__quenlar/reset", "127.0.0.1:8080", "null", {}, true, false,
       "127.0.0.1", {}, 403},
      {"another site, marked and with the token", "DELETE", "/__quenlar/calls", "127.0.0.1:8080",
       "http://attacker.example", {}, true, false, "10.0.0.9", "Bearer tok-123-tok-123", 403},
      // State changes only by what no form can send: the mark or JSON's type.
      {"form, urlencoded", "POST", "/__quenlar/reset", "127.0.0.1:8080", "http://127.0.0.1:8080",
       "application/x-www-form-urlencoded", false, false, "127.0.0.1", {}, 403},
      {"form, text", "POST", "/__quenlar/reset", "127.0.0.1:8080", {}, "text/plain", false,
       false, "127.0.0.1", {}, 403},
      {"form, multipart", "POST", "/__quenlar/scenarios", "127.0.0.1:8080", {},
       "multipart/form-data; boundary=x", false, false, "127.0.0.1", {}, 403},
      {"no type at all", "POST", "/__quenlar/reset", "127.0.0.1:8080", {}, {}, false, false,
       "127.0.0.1", {}, 403},
      {"a JSON-looking type", "POST", "/__quenlar/reset", "127.0.0.1:8080", {},
       "application/jsonp", false, false, "127.0.0.1", {}, 403},
      {"DELETE unmarked", "DELETE", "/__quenlar/calls", "127.0.0.1:8080", {}, {}, false, false,
       "127.0.0.1", {}, 403},
      {"the mark", "POST", "/__quenlar/reset", "127.0.0.1:8080", "http://127.0.0.1:8080", {},
       true},
      {"JSON", "POST", "/__quenlar/reset", "127.0.0.1:8080", {}, "Application/JSON; charset=utf-8"},
      {"DELETE marked", "DELETE", "/__quenlar/calls", "127.0.0.1:8080", {}, {}, true},
  };
  for (const Case& c : cases) {
    AdminSettings settings;
    // Set for each row, though most send no bearer: loopback without Authorization passes the
    // access check anyway, so a 403 there comes from the Host, Origin or mark rule.
    settings.token = AdminToken("tok-123-tok-123");
    // The kit.lan row passes through this entry; the loopback names need none.
    settings.host_names = {"kit.lan"};
    with(std::move(settings));
    // Rows that pass may empty the journal, so each row starts again from exactly one call.
    store_.clear_all();
    add_call("executarSolicitacao", "11222333000181");
    // Filled by hand because ask() would set a passing Host and the mark.
    AdminRequest request;
    request.method = c.method;
    request.path = c.path;
    request.peer = c.peer;
    request.authorization = c.authorization;
    request.host = c.host;
    request.origin = c.origin;
    request.content_type = c.content_type;
    request.marked = c.marked;
    request.tls = c.tls;
    const AdminReply reply = api_->answer(request);
    EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.body;
    if (c.status == 403) {
      // Shows that the refusal came before the effect: a DELETE or reset that had run would leave
      // 0 calls.
      EXPECT_EQ(store_.call_count(), 1u) << c.what;
      EXPECT_TRUE(json::parse(reply.body).contains("error")) << c.what;
    }
  }
}

// The requests come from loopback with the mark set, so the refusals here are due to path, method
// or query. A known path with a wrong method names the right ones in Allow; the 404 and 400
// replies carry no such field.
TEST_F(AdminApiTest, RefusesUnknownPathsMethodsAndParameters) {
  struct Case {
    std::string method;
    std::string path;
    int status;
    std::string allow;
  };
  // A parameter the API does not know is refused rather than ignored, since a misspelt filter
  // would otherwise list calls it was meant to leave out. A limit of 0 or 1001 is out of range,
  // and so is a before of 0; a percent sign needs two hex digits after it.
  const Case cases[] = {
      {"GET", "/__quenlar/nothing", 404, ""},
      {"GET", "/__quenlar/", 404, ""},
      {"PUT", "/__quenlar/calls", 405, "GET, DELETE"},
      {"GET", "/__quenlar/reset", 405, "POST"},
      {"DELETE", "/__quenlar/health", 405, "GET, HEAD"},
      {"DELETE", "/__quenlar/scenarios", 405, "GET, POST"},
      {"GET", "/__quenlar/calls?cpf=1", 400, ""},
      {"GET", "/__quenlar/calls?limit=0", 400, ""},
      {"GET", "/__quenlar/calls?limit=abc", 400, ""},
      {"GET", "/__quenlar/calls?limit=-3", 400, ""},
      {"GET", "/__quenlar/calls?cnpj=%zz", 400, ""},
      {"GET", "/__quenlar/calls?cnpj=%4", 400, ""},
      {"GET", "/__quenlar/calls?limit=1001", 400, ""},
      {"GET", "/__quenlar/calls?before=0", 400, ""},
      {"GET", "/__quenlar/calls?before=x", 400, ""},
  };
  for (const Case& c : cases) {
    const AdminReply reply = ask(c.method, c.path);
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(header(reply, "Allow"), c.allow) << c.method << " " << c.path;
    EXPECT_TRUE(json::parse(reply.body).contains("error")) << reply.body;
  }
}

TEST_F(AdminApiTest, ListsCallsNewestFirstWithEveryField) {
  add_call("executarSolicitacao", "111");
  add_call("confirmarAutorizacao", "222");
  add_call("executarEstorno", "111");
  const json all = json::parse(ask("GET", "/__quenlar/calls").body);
  ASSERT_EQ(all["calls"].size(), 3u);
  const json& newest = all["calls"][0];
  EXPECT_EQ(newest["operation"], "executarEstorno");
  for (const char* field : {"time", "client", "operation", "cnpj", "autorizacao", "code",
                            "http_status", "duration_ms", "scenario", "notes", "request", "reply"}) {
    EXPECT_TRUE(newest.contains(field)) << field;
  }
  // A field without a value is written as null, not left out, so a reader finds the same keys in
  // each call.
  EXPECT_TRUE(newest["autorizacao"].is_null());
  EXPECT_EQ(newest["scenario"], 2);
  EXPECT_EQ(newest["http_status"], 200);
  EXPECT_TRUE(newest["notes"].is_array());

  // Two calls have CNPJ 111; the limit of 1 must keep the newer one.
  const json filtered = json::parse(ask("GET", "/__quenlar/calls?cnpj=111&limit=1").body);
  ASSERT_EQ(filtered["calls"].size(), 1u);
  EXPECT_EQ(filtered["calls"][0]["operation"], "executarEstorno");
  const json by_operation =
      json::parse(ask("GET", "/__quenlar/calls?operation=confirmarAutorizacao").body);
  ASSERT_EQ(by_operation["calls"].size(), 1u);
  EXPECT_EQ(by_operation["calls"][0]["cnpj"], "222");

  EXPECT_EQ(ask("DELETE", "/__quenlar/calls").status, 200);
  EXPECT_TRUE(json::parse(ask("GET", "/__quenlar/calls").body)["calls"].empty());
}

// The journal goes out a page at a time: `next` names the following page,
// with the same filters, until the last; the pages hold every call once.
TEST_F(AdminApiTest, ListsTheJournalPageByPage) {
  // Even values of i give 13 calls of executarSolicitacao and odd ones 12 of executarEstorno; the
  // 13 make up the pages of 5, 5 and 3 below.
  for (int i = 0; i < 25; ++i) add_call(i % 2 ? "executarEstorno" : "executarSolicitacao", "111");
  CallRecord big;
  big.time = "t";
  big.operation = "executarEstorno";
  big.cnpj = "111";
  // Two of these requests, 1200 KiB together, are too much for one page, while one fits along with
  // the 25 small calls. Being appended last, they are listed first.
  big.request = std::string(600 * 1024, 'r');
  for (int i = 0; i < 3; ++i) store_.append_call(big);
  // With limit=10 the first two pages hold one large call each, the third holds the last large
  // call and 9 small ones, then come 10 and 6. The filter on executarSolicitacao passes over the
  // large calls, so there the limit alone cuts the pages. A filter that matches nothing still
  // gives one page, empty and without a next.
  const struct {
    std::string first;
    std::vector<std::size_t> sizes;  // of each page
  } cases[] = {
      // The documents' bound cuts the first pages: one large call each, then one with the rest.
      {"/__quenlar/calls", {1, 1, 26}},
      {"/__quenlar/calls?limit=10", {1, 1, 10, 10, 6}},
      {"/__quenlar/calls?operation=executarSolicitacao&limit=5", {5, 5, 3}},
      {"/__quenlar/calls?limit=1&cnpj=999", {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    std::vector<std::size_t> sizes;
    std::set<std::int64_t> ids;
    std::string next = c.first;
    // The bound of 20 ends the loop should next never become null; the longest row needs 5 pages.
    while (!next.empty() && sizes.size() < 20) {
      const AdminReply reply = ask("GET", next);
      ASSERT_EQ(reply.status, 200) << reply.body;
      const json page = json::parse(reply.body);
      sizes.push_back(page["calls"].size());
      // A set counts a call once however many pages list it, so a repeat makes it smaller than the
      // sum of the page sizes below.
      for (const auto& call : page["calls"]) ids.insert(call["id"].get<std::int64_t>());
      next = page["next"].is_null() ? std::string() : page["next"].get<std::string>();
      if (!next.empty()) {
        EXPECT_TRUE(next.starts_with("/__quenlar/calls?")) << next;
      }
    }
    EXPECT_EQ(sizes, c.sizes);
    std::size_t total = 0;
    for (std::size_t size : sizes) total += size;
    EXPECT_EQ(ids.size(), total);
  }
}

// The bytes 0xFF and 0xFE cannot occur in UTF-8, and JSON must escape a control character such as
// 0x01. By default nlohmann's dump() throws on invalid UTF-8, so one such record could block the
// whole listing. What replaces the bytes is not checked, only that the reply parses.
TEST_F(AdminApiTest, WritesInvalidTextAsValidJson) {
  CallRecord c;
  c.time = "t";
  c.request = std::string("\xff\xfe<a>\x01</a>", 9);
  c.operation = "x";
  store_.append_call(c);
  const AdminReply reply = ask("GET", "/__quenlar/calls");
  EXPECT_EQ(reply.status, 200);
  EXPECT_NO_THROW(json::parse(reply.body));
}

TEST_F(AdminApiTest, ResetClearsAuthorisationsJournalAndCounts) {
  scenarios_.replace(parse_scenarios(R"({"rules": [{"close": true}]})", "x"));
  // Takes the rule once, so that the count of 0 after the reset shows a change.
  scenarios_.decide("executarEstorno", {});
  store_.save_authorization({"1", "2", "{}"});
  add_call("a", "b");
  const json health = json::parse(ask("GET", "/__quenlar/health").body);
  EXPECT_EQ(health["status"], "ok");
  EXPECT_EQ(health["data"]["calls"], 1);
  EXPECT_EQ(health["data"]["authorizations"], 1);
  EXPECT_EQ(health["data"]["journal_limit"], 10000);
  EXPECT_EQ(health["scenarios"]["rules"], 1);
  EXPECT_EQ(health["scenarios"]["seed"], 99);
  EXPECT_EQ(ask("POST", "/__quenlar/reset").status, 200);
  EXPECT_FALSE(store_.authorization("1"));
  EXPECT_EQ(store_.call_count(), 0u);
  // The rule is still there: a reset clears its count but does not remove it.
  EXPECT_EQ(scenarios_.snapshot()[0].taken, 0);
}

// After a reset the kit behaves as one just started with the same seed: the
// same draws in the same order, whatever ran before, and the reply says so.
TEST_F(AdminApiTest, ResetRestartsTheSeededDraws) {
  scenarios_.replace(parse_scenarios(
      R"({"rules": [{"probability": 0.5, "close": true}, {"delay_ms": {"min": 0, "max": 1000}}]})",
      "x"));
  // Writes each of 50 decisions as rule index and delay, so that whole runs compare as lists; -1
  // stands for no rule. The two rules use both kinds of draw, a probability and a range.
  const auto run = [this] {
    std::vector<std::string> out;
    for (int i = 0; i < 50; ++i) {
      const auto d = scenarios_.decide("executarEstorno", {});
      out.push_back(std::to_string(d.rule.value_or(-1)) + "/" + std::to_string(d.delay.count()));
    }
    return out;
  };
  const auto first = run();
  const auto unreset = run();
  // The second run goes on in the sequence where the first stopped. Without this check, draws that
  // were the same on every run would pass the final comparison too.
  EXPECT_NE(first, unreset);
  const AdminReply reset = ask("POST", "/__quenlar/reset");
  ASSERT_EQ(reset.status, 200);
  const json said = json::parse(reset.body);
  EXPECT_EQ(said["seed"], 99);
  EXPECT_EQ(said["rules_taken"], 0);
  EXPECT_EQ(said["draws"], "restarted from the seed");
  EXPECT_EQ(run(), first);
}

// Health answers 200 only when the kit can take more calls; else 503 with
// the reason, for GET and for HEAD (which carries no body).
TEST_F(AdminApiTest, HealthIs503WithTheReasonWhenTheKitCannotServe) {
  const struct {
    const char* what;
    // The rows give open connections, the cap, drops at the cap, whether a drop was recent, and
    // refusals. 511 of 512 is still healthy and 512 is not; with 40 open and 130 dropped, the flag
    // for recent drops decides, not the total.
    ServerLoad load;
    int status;
    // Null marks a healthy row, from which the expected status word and the empty problem list
    // follow.
    const char* problem;
  } cases[] = {
      {"room to spare", {3, 512, 0, false, 0}, 200, nullptr},
      {"refusals alone", {3, 512, 0, false, 17}, 200, nullptr},
      {"one place left", {511, 512, 0, false, 0}, 200, nullptr},
      {"every place taken", {512, 512, 0, false, 0}, 503, "connections_at_cap"},
      {"dropped at the cap lately", {40, 512, 130, true, 0}, 503, "connections_at_cap"},
      {"dropped long ago", {40, 512, 130, false, 0}, 200, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The callback refers to a row of cases, so it must not be called after this test's body ends,
    // although api_ lives longer.
    api_->watch_server([&c] { return c.load; });
    const AdminReply got = ask("GET", "/__quenlar/health");
    EXPECT_EQ(got.status, c.status) << got.body;
    const json health = json::parse(got.body);
    EXPECT_EQ(health["status"], c.problem ? "unavailable" : "ok");
    EXPECT_EQ(health["connections"]["open"], c.load.open);
    EXPECT_EQ(health["connections"]["dropped_at_cap"], c.load.dropped);
    EXPECT_EQ(health["connections"]["refused"], c.load.refused);
    if (c.problem) {
      ASSERT_EQ(health["problems"].size(), 1u);
      EXPECT_EQ(health["problems"][0]["code"], c.problem);
      EXPECT_FALSE(health["problems"][0]["message"].get<std::string>().empty());
    } else {
      EXPECT_TRUE(health["problems"].empty());
    }
    const AdminReply head = ask("HEAD", "/__quenlar/health");
    EXPECT_EQ(head.status, c.status);
    EXPECT_TRUE(head.body.empty());
  }
}

TEST_F(AdminApiTest, ReloadsTheScenarioFileAllOrNothing) {
  std::string pattern = (fs::temp_directory_path() / "quenlar-rules-XXXXXX").string();
  // mkstemp() creates the file and writes the chosen name over the Xs in pattern. The descriptor
  // is not needed, as the file is rewritten by name below.
  const int fd = mkstemp(pattern.data());
  ASSERT_GE(fd, 0);
  close(fd);
  // A destructor removes the file even when a failed ASSERT returns from the test early.
  struct Cleanup {
    std::string file;
    ~Cleanup() { fs::remove(file); }
  } cleanup{pattern};
  // Opening the stream truncates the file, so each call replaces the content. The temporary stream
  // is closed, and so flushed, at the end of the statement, before the API reads the file.
  const auto write = [&](const std::string& text) { std::ofstream(pattern) << text; };
  AdminSettings settings;
  settings.scenario_file = pattern;
  with(std::move(settings));

  write(R"({"rules": [{"operation": "executarEstorno", "close": true}, {"delay_ms": 5}]})");
  // reload() returns an error text or nothing, so false means that the file was accepted.
  EXPECT_FALSE(api_->reload());
  // Gives rule 0 a count of 1, which has to survive the two failed loads below.
  scenarios_.decide("executarEstorno", {});
  json listed = json::parse(ask("GET", "/__quenlar/scenarios").body);
  ASSERT_EQ(listed["rules"].size(), 2u);
  EXPECT_EQ(listed["rules"][0]["index"], 0);
  EXPECT_EQ(listed["rules"][0]["taken"], 1);
  EXPECT_EQ(listed["rules"][0]["rule"]["operation"], "executarEstorno");
  EXPECT_EQ(listed["rules"][1]["rule"]["delay_ms"], 5);

  // A bad file keeps the rules in force, with their counts.
  write(R"({"rules": [{"close": true}, {"delay_ms": -1}]})");
  // The first rule in this file is valid and the second is not, so loading rule by rule would
  // already have changed the set. Messages count rules from 0, hence "rule 1".
  const auto error = api_->reload();
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("rule 1, field \"delay_ms\""), std::string::npos) << *error;
  // Without a body the POST reads the file again and meets the same error. In the reply the quotes
  // around the field name are escaped, as the message sits in a JSON string.
  const AdminReply refused = ask("POST", "/__quenlar/scenarios");
  EXPECT_EQ(refused.status, 400);
  EXPECT_NE(refused.body.find("rule 1, field \\\"delay_ms\\\""), std::string::npos) << refused.body;
  listed = json::parse(ask("GET", "/__quenlar/scenarios").body);
  ASSERT_EQ(listed["rules"].size(), 2u);
  EXPECT_EQ(listed["rules"][0]["taken"], 1);

  // A good file replaces them; so do rules sent in the body.
  write(R"({"rules": [{"reset": true}]})");
  EXPECT_EQ(ask("POST", "/__quenlar/scenarios").status, 200);
  EXPECT_EQ(json::parse(ask("GET", "/__quenlar/scenarios").body)["rules"].size(), 1u);
  // The file still holds one rule, so the two rules in the reply can only come from the body.
  const AdminReply from_body = ask("POST", "/__quenlar/scenarios", "127.0.0.1", {},
                                   R"({"rules": [{"close": true}, {"reset": true}]})");
  EXPECT_EQ(from_body.status, 200);
  EXPECT_EQ(json::parse(from_body.body)["rules"].size(), 2u);
}

// Rules sent in a request that cannot be used are a client's mistake: 400,
// naming what is wrong, and the rules in force stay.
TEST_F(AdminApiTest, RefusesUnusableRulesInTheBodyWith400) {
  scenarios_.replace(parse_scenarios(R"({"rules": [{"close": true}]})", "t"));
  const struct {
    std::string body;
    std::string says;
  } cases[] = {
      {R"({"rules": [{"delay_ms": 1e400}]})",
       R"(rule 0, field \"delay_ms\": is a number out of range)"},
      {R"({"rules": [{"name": )" + std::string(300000, '[') + std::string(300000, ']') + "}]}",
       "nests deeper than 32"},
      {R"({"rules": [{"refuse": {"code": "1", "message": "\u0000"}}]})",
       R"(rule 0, field \"refuse.message\")"},
  };
  for (const auto& c : cases) {
    const AdminReply reply = ask("POST", "/__quenlar/scenarios", "127.0.0.1", {}, c.body);
    EXPECT_EQ(reply.status, 400) << reply.body;
    EXPECT_NE(reply.body.find(c.says), std::string::npos) << reply.body;
    ASSERT_EQ(scenarios_.snapshot().size(), 1u);
  }
}

}  // namespace
}  // namespace quenlar::sim
