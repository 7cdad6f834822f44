// The kit's admin API under /__quenlar/: the journal of calls, the scenarios in
// force, a reset and the kit's health, as JSON. Only loopback clients are
// answered, unless an admin token is set; then a bearer token is accepted too.
// A browser on this computer is a loopback client whatever page it shows, so
// a loopback client must also name the kit itself in Host (no page of another
// site resolved to 127.0.0.1), come from no other origin, and change state
// only by a request that no plain HTML form can send.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/kit_store.h"
#include "sim/scenarios.h"

namespace quenlar::sim {

inline constexpr std::string_view kAdminPrefix = "/__quenlar/";

// The header field that marks a POST or DELETE as the kit's own page's or a
// script's: a browser sends it only from a page of the kit's own origin.
inline constexpr std::string_view kAdminMarkField = "X-Quenlar-Admin";

// Whether a path belongs to the admin API.
bool is_admin_path(std::string_view path);

// Whether an address (IPv4, IPv6, or IPv4 in IPv6) is a loopback address.
bool is_loopback(std::string_view address);

// The admin token, kept only as its digest.
class AdminToken {
 public:
  AdminToken() = default;
  explicit AdminToken(std::string_view token);
  bool configured() const { return configured_; }
  // Compares in constant time, whatever the length of what was presented.
  bool accepts(std::string_view presented) const;

 private:
  bool configured_ = false;
  std::array<unsigned char, 32> digest_{};
};

struct AdminRequest {
  std::string method;
  std::string path;   // without the query
  std::string query;  // after '?', as sent
  std::string peer;   // the client's address
  std::optional<std::string> authorization;  // the Authorization field
  std::string body;
  bool tls = false;                          // came over HTTPS
  std::optional<std::string> host;           // the Host field
  std::optional<std::string> origin;         // the Origin field
  std::optional<std::string> content_type;   // the Content-Type field
  bool marked = false;                       // carries kAdminMarkField
};

struct AdminReply {
  int status = 200;
  std::string content_type = "application/json; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> fields;  // more header fields
};

struct AdminSettings {
  AdminToken token;
  std::string scenario_file;  // empty: none was given
  std::string data_file;      // empty: in memory
  std::string version;
  // The names the kit answers to in Host besides 127.0.0.1, localhost and
  // [::1]: the host of --listen.
  std::vector<std::string> host_names;
};

// The server's connections and refusals, as health reports them.
struct ServerLoad {
  std::size_t open = 0;         // connections open now, the asker's own included
  std::size_t cap = 0;          // the most the server holds
  std::uint64_t dropped = 0;    // connections closed unread at a cap since the start
  bool dropped_lately = false;  // one of them in the last kDroppedLately
  std::uint64_t refused = 0;    // requests refused unread (400, 404, 413, 415, 417, 431)
};
inline constexpr std::chrono::seconds kDroppedLately{10};

class AdminApi {
 public:
  // `store` and `scenarios` must outlive this object.
  AdminApi(KitStore& store, ScenarioSet& scenarios, AdminSettings settings);

  AdminReply answer(const AdminRequest& request);

  // Loads the scenario file again: all its rules, or none and the rules in
  // force stay. Returns the error when it could not.
  std::optional<std::string> reload();

  // Where health reads the server's load from; set before serving.
  void watch_server(std::function<ServerLoad()> load) { load_ = std::move(load); }

 private:
  AdminReply calls(const AdminRequest& request);
  AdminReply health(bool head);
  AdminReply scenarios();
  AdminReply load_scenarios_from(const AdminRequest& request);
  // The refusal of a request that did not come from the kit's own origin, or none.
  std::optional<AdminReply> foreign(const AdminRequest& request, bool by_token) const;

  KitStore& store_;
  ScenarioSet& scenarios_;
  AdminSettings settings_;
  std::function<ServerLoad()> load_;
};

// A page of the journal: at most kCallsPageLimit calls (100 unless the
// request's limit says fewer or more), and no more calls than take
// kCallsPageBytes of documents (at least one), so that no read of the
// journal holds the store for long or builds a reply without bound.
inline constexpr std::size_t kCallsPageDefault = 100;
inline constexpr std::size_t kCallsPageLimit = 1000;
inline constexpr std::size_t kCallsPageBytes = 1 << 20;

// The journal's JSON: {"calls": [...], "next": PATH or null}, the calls in
// the order given; next is the path that reads the following page.
std::string calls_json(const std::vector<CallRecord>& calls,
                       const std::optional<std::string>& next = std::nullopt);

}  // namespace quenlar::sim
