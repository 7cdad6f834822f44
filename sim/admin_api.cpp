/*
 * Turns one parsed HTTP request for the kit's admin paths into a status, a JSON body and extra
 * header fields. Requests enter at answer, whose checks run in a fixed order: token or loopback
 * address, Host and Origin, path, method, then the mark or JSON type that a change of state needs;
 * the first that fails decides the reply. What passes goes to a handler that reads or changes the
 * store and the scenario set, both held by reference. Bytes that are not UTF-8 are replaced when
 * JSON is written, so text echoed from a request does not make a reply throw.
 */
#include "sim/admin_api.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <boost/asio/ip/address.hpp>
#include <charconv>
#include <limits>
#include <nlohmann/json.hpp>

#include "common/ascii.h"
#include "sim/host_port.h"

namespace quenlar::sim {

namespace {

using nlohmann::json;

// Without the replace handler, dump throws json::type_error on a string that is not valid UTF-8.
// Paths, origins and recorded documents come from clients and may hold such bytes; they come out
// as U+FFFD instead.
std::string dump(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

AdminReply error_reply(int status, std::string message) {
  return {status, "application/json; charset=utf-8", dump(json{{"error", std::move(message)}}), {}};
}

AdminReply json_reply(const json& value, int status = 200) {
  return {status, "application/json; charset=utf-8", dump(value), {}};
}

std::array<unsigned char, 32> digest_of(std::string_view text) {
  std::array<unsigned char, 32> out{};
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), out.data());
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A query component with %XX and '+' decoded; none when a % escape is broken.
std::optional<std::string> url_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%') {
      // Both digits must lie inside the text: in "a%4" the % is at 1 and 1 + 2 equals the size, 3,
      // so it is refused, while "%41" passes with 2 < 3.
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

json text_or_null(const std::string& text) { return text.empty() ? json(nullptr) : json(text); }

// Optional fields are tested before they are dereferenced and become null when empty. Clients of
// /__quenlar/calls read these keys, so renaming one changes the API.
json call_json(const CallRecord& call) {
  return json{
      {"id", call.id},
      {"time", call.time},
      {"client", call.client},
      {"operation", text_or_null(call.operation)},
      {"cnpj", text_or_null(call.cnpj)},
      {"autorizacao", text_or_null(call.autorizacao)},
      {"code", call.code ? json(*call.code) : json(nullptr)},
      {"http_status", call.http_status ? json(*call.http_status) : json(nullptr)},
      {"duration_ms", call.duration_ms},
      {"scenario", call.scenario ? json(*call.scenario) : json(nullptr)},
      {"notes", call.notes},
      {"request", call.request},
      {"reply", call.reply},
  };
}

// The one methods string serves twice: allows splits it to test a request, and answer sends it
// unchanged in the Allow field of a 405. The names must therefore be separated by exactly a comma
// and one space.
struct Route {
  std::string_view path;
  std::string_view methods;  // as the Allow field lists them
};

// A new path needs a branch in answer as well as a row here: the last row has no test of its own
// there, and a route that matches no earlier branch is handled as /__quenlar/scenarios.
constexpr std::array<Route, 4> kRoutes{{
    {"/__quenlar/calls", "GET, DELETE"},
    {"/__quenlar/reset", "POST"},
    {"/__quenlar/health", "GET, HEAD"},
    {"/__quenlar/scenarios", "GET, POST"},
}};

// A default port by scheme, so that "http://h" and "h:80" are one origin.
int port_or_default(const HostPort& at, bool tls) { return at.port.value_or(tls ? 443 : 80); }

// Whether a Content-Type field names JSON, whatever its parameters.
bool is_json(std::string_view content_type) {
  const std::string_view media = content_type.substr(0, content_type.find(';'));
  std::string_view trimmed = media;
  while (!trimmed.empty() && trimmed.back() == ' ') trimmed.remove_suffix(1);
  while (!trimmed.empty() && trimmed.front() == ' ') trimmed.remove_prefix(1);
  return equals_ignoring_case(trimmed, "application/json");
}

// Compares whole names one at a time, so that a mere part of the list, such as "GE" or "GET,
// HEAD", is not taken for a method.
bool allows(const Route& route, std::string_view method) {
  std::string_view methods = route.methods;
  while (!methods.empty()) {
    const auto comma = methods.find(", ");
    if (methods.substr(0, comma) == method) return true;
    if (comma == std::string_view::npos) break;
    methods.remove_prefix(comma + 2);
  }
  return false;
}

}  // namespace

bool is_admin_path(std::string_view path) {
  return path.starts_with(kAdminPrefix) || path == kAdminPrefix.substr(0, kAdminPrefix.size() - 1);
}

// The address may come in brackets with a port after them: "[::1]:80" is cut to "::1". Text that
// is no address counts as not loopback, so a caller that grants access on true refuses what cannot
// be parsed.
bool is_loopback(std::string_view address) {
  std::string text(address);
  if (text.size() >= 2 && text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string::npos) return false;
    text = text.substr(1, close - 1);
  }
  if (const auto zone = text.find('%'); zone != std::string::npos) text.resize(zone);
  boost::system::error_code error;
  const auto parsed = boost::asio::ip::make_address(text, error);
  if (error) return false;
  if (parsed.is_v4()) return parsed.to_v4().to_bytes()[0] == 127;
  const auto v6 = parsed.to_v6();
  return v6.is_loopback() || (v6.is_v4_mapped() && v6.to_bytes()[12] == 127);
}

AdminToken::AdminToken(std::string_view token) : configured_(true), digest_(digest_of(token)) {}

bool AdminToken::accepts(std::string_view presented) const {
  // With no token set, whatever is presented is refused, so answer gives a 401 to a request with
  // an Authorization field even from a loopback client.
  if (!configured_) return false;
  // Digests of equal length hide the token's length; CRYPTO_memcmp takes the
  // same time wherever the first difference lies.
  const auto digest = digest_of(presented);
  return CRYPTO_memcmp(digest.data(), digest_.data(), digest_.size()) == 0;
}

AdminApi::AdminApi(KitStore& store, ScenarioSet& scenarios, AdminSettings settings)
    : store_(store), scenarios_(scenarios), settings_(std::move(settings)) {}

// A caller with a valid token skips the Host test, but an Origin field is checked either way. A
// Host that cannot be parsed counts as none: it fails the first test and can match no origin in
// the second.
std::optional<AdminReply> AdminApi::foreign(const AdminRequest& request, bool by_token) const {
  const std::optional<HostPort> host =
      request.host ? parse_host_port(*request.host) : std::nullopt;
  if (!by_token) {
    // A page of another site that its name now resolves to 127.0.0.1 sends
    // that name: only the kit's own names are answered.
    bool known = false;
    if (host) {
      const std::string name = ascii_lowered(host->host);
      known = name == "127.0.0.1" || name == "localhost" || name == "::1";
      for (const std::string& own : settings_.host_names) {
        known = known || name == ascii_lowered(own);
      }
    }
    if (!known) {
      return error_reply(403, "A administração do kit só atende pelo endereço do próprio kit "
                              "(127.0.0.1, localhost, [::1] ou o de --listen), não por " +
                                  (request.host ? "'" + *request.host + "'"
                                                : std::string("um pedido sem Host")));
    }
  }
  if (request.origin) {
    // Browsers name the page's origin; only the kit's own is answered.
    const std::string_view origin = *request.origin;
    const std::string_view scheme = request.tls ? "https://" : "http://";
    std::optional<HostPort> from;
    if (origin.size() > scheme.size() && ascii_lowered(origin.substr(0, scheme.size())) == scheme) {
      from = parse_host_port(origin.substr(scheme.size()));
    }
    const bool same = from && host && ascii_lowered(from->host) == ascii_lowered(host->host) &&
                      port_or_default(*from, request.tls) == port_or_default(*host, request.tls);
    if (!same) {
      return error_reply(403, "A administração do kit não atende a páginas de outra origem (" +
                                  std::string(origin) + ")");
    }
  }
  return std::nullopt;
}

AdminReply AdminApi::answer(const AdminRequest& request) {
  // Who may ask comes before what is asked, so that paths are not revealed.
  bool by_token = false;
  if (request.authorization) {
    const std::string_view field = *request.authorization;
    const bool bearer = field.size() > 7 && ascii_lowered(field.substr(0, 7)) == "bearer ";
    std::string_view presented = bearer ? field.substr(7) : std::string_view();
    while (!presented.empty() && presented.front() == ' ') presented.remove_prefix(1);
    while (!presented.empty() && presented.back() == ' ') presented.remove_suffix(1);
    // An Authorization field that does not fit is refused at once; coming from a loopback address
    // does not make up for it.
    if (!settings_.token.accepts(presented)) {
      AdminReply reply = error_reply(401, "Token de administração inválido");
      reply.fields.emplace_back("WWW-Authenticate", "Bearer");
      return reply;
    }
    by_token = true;
  } else if (!is_loopback(request.peer)) {
    // A 401 invites the client to try again with a token. With none set no token could help, so
    // the reply is a 403 that names the option to start the kit with.
    if (settings_.token.configured()) {
      AdminReply reply = error_reply(401, "Token de administração ausente");
      reply.fields.emplace_back("WWW-Authenticate", "Bearer");
      return reply;
    }
    return error_reply(403,
                       "A administração do kit só atende a este computador; para atender a "
                       "outros, inicie-o com --admin-token");
  }
  if (auto refusal = foreign(request, by_token)) return std::move(*refusal);

  const Route* route = nullptr;
  for (const Route& r : kRoutes) {
    if (r.path == request.path) route = &r;
  }
  if (!route) return error_reply(404, "Caminho de administração desconhecido: " + request.path);
  if (!allows(*route, request.method)) {
    AdminReply reply =
        error_reply(405, "Método " + request.method + " não aceito em " + request.path);
    reply.fields.emplace_back("Allow", std::string(route->methods));
    return reply;
  }
  // A form can POST anywhere without asking; it can send neither a field of
  // our own nor JSON's type, and a script of another origin that sends them
  // is first asked about by the browser, which the kit never allows.
  const bool changes = request.method == "POST" || request.method == "DELETE";
  if (changes && !request.marked && !(request.content_type && is_json(*request.content_type))) {
    return error_reply(403, "Pedidos que mudam o estado do kit precisam do campo " +
                                std::string(kAdminMarkField) +
                                " ou do tipo application/json (um formulário não os envia)");
  }
  try {
    if (route->path == "/__quenlar/calls") {
      // For this path allows has let through GET and DELETE alone, so what is not GET here is the
      // DELETE.
      if (request.method == "GET") return calls(request);
      store_.clear_calls();
      return json_reply(json{{"calls", 0}});
    }
    if (route->path == "/__quenlar/reset") {
      store_.clear_all();
      scenarios_.restart();
      // As a kit just started: what the reply says is what a fresh start gives.
      return json_reply(json{{"calls", 0},
                             {"authorizations", 0},
                             {"rules_taken", 0},
                             {"seed", scenarios_.seed()},
                             {"draws", "restarted from the seed"}});
    }
    if (route->path == "/__quenlar/health") return health(request.method == "HEAD");
    if (request.method == "GET") return scenarios();
    return load_scenarios_from(request);
  } catch (const StoreError& e) {
    return error_reply(500, std::string("Falha nos dados do kit: ") + e.what());
  }
}

// Reads the query pair by pair, asks the store for calls, then trims the result by count and by
// bytes. A filter given twice takes its last value; an unknown name is a 400, so a misspelt filter
// does not quietly return everything.
AdminReply AdminApi::calls(const AdminRequest& request) {
  CallFilter filter;
  // The query without before, to which the next page's before is added.
  std::string kept_query;
  std::string_view query = request.query;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    const auto name = url_decoded(pair.substr(0, eq));
    const auto value =
        url_decoded(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!name || !value) return error_reply(400, "Parâmetro mal codificado na consulta");
    // Kept as sent, still encoded, so the next path needs no encoding of its own:
    // "cnpj=1&before=50" leaves "cnpj=1&", to which the new before is added.
    if (*name != "before") kept_query += std::string(pair) + "&";
    if (*name == "cnpj") {
      filter.cnpj = *value;
    } else if (*name == "operation") {
      filter.operation = *value;
    } else if (*name == "autorizacao") {
      filter.autorizacao = *value;
    } else if (*name == "limit" || *name == "since" || *name == "before") {
      std::int64_t number = 0;
      // from_chars takes no leading space or plus sign and reports an overflow in ec. The end test
      // refuses trailing text: "12x" parses as 12 but stops before the x.
      const auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), number);
      // A limit of 0 must not pass: the page would take no call, and calls[taken - 1] below would
      // have none to name.
      const std::int64_t min = *name == "since" ? 0 : 1;
      const std::int64_t max = *name == "limit" ? static_cast<std::int64_t>(kCallsPageLimit)
                                                : std::numeric_limits<std::int64_t>::max();
      if (ec != std::errc() || end != value->data() + value->size() || number < min ||
          number > max) {
        return error_reply(400, "O parâmetro " + *name + " precisa de um número inteiro" +
                                    (*name == "limit" ? " de 1 a " + std::to_string(kCallsPageLimit)
                                     : min == 1       ? std::string(" a partir de 1")
                                                      : std::string(" a partir de 0")));
      }
      if (*name == "limit") {
        filter.limit = static_cast<std::size_t>(number);
      } else if (*name == "since") {
        filter.since = number;
      } else {
        filter.before = number;
      }
    } else {
      return error_reply(400, "Parâmetro desconhecido: " + *name +
                                  " (aceitos: cnpj, operation, autorizacao, limit, since, before)");
    }
  }
  // One call more than the page holds tells whether another page follows.
  const std::size_t page = filter.limit.value_or(kCallsPageDefault);
  filter.limit = page + 1;
  filter.max_bytes = kCallsPageBytes;
  std::vector<CallRecord> calls = store_.calls(filter);
  std::size_t taken = 0;
  std::size_t bytes = 0;
  // The first call is taken whatever its size, or one larger than kCallsPageBytes would keep a
  // client from ever getting past it. With two calls of 600 KiB each, the second would bring the
  // total to 1200 KiB, over the bound of 1024 KiB, and waits for the next page.
  while (taken < calls.size() && taken < page) {
    const std::size_t more = calls[taken].request.size() + calls[taken].reply.size();
    if (taken > 0 && bytes + more > kCallsPageBytes) break;
    bytes += more;
    ++taken;
  }
  std::optional<std::string> next;
  // A call is left over, so at least one was taken and taken - 1 is a valid index. With limit=2
  // and ids 9, 8, 7 from the store, the page holds 9 and 8 and next ends in before=8.
  if (taken < calls.size()) {
    next = "/__quenlar/calls?" + kept_query + "before=" + std::to_string(calls[taken - 1].id);
    calls.resize(taken);
  }
  return {200, "application/json; charset=utf-8", calls_json(calls, next), {}};
}

// HEAD runs the same tests as GET and loses its body at the end, so both get the same status: 200
// with no problems, 503 with one or more.
AdminReply AdminApi::health(bool head) {
  // What keeps the kit from answering calls or keeping them.
  json problems = json::array();
  if (const auto trouble = store_.trouble()) {
    problems.push_back({{"code", trouble->code}, {"message", trouble->message}});
  }
  // Until watch_server has been called load_ is empty, and calling it would throw
  // std::bad_function_call. The default ServerLoad is used then; its cap of 0 turns the test for a
  // full server off.
  const ServerLoad load = load_ ? load_() : ServerLoad{};
  if (load.cap > 0 && load.open >= load.cap) {
    problems.push_back({{"code", "connections_at_cap"},
                        {"message", "O kit está com " + std::to_string(load.open) +
                                        " conexões abertas, o máximo; outras são fechadas"}});
  } else if (load.dropped_lately) {
    problems.push_back({{"code", "connections_at_cap"},
                        {"message", "O kit fechou conexões no limite nos últimos " +
                                        std::to_string(kDroppedLately.count()) + " s"}});
  }
  AdminReply reply = json_reply(
      json{
          {"status", problems.empty() ? "ok" : "unavailable"},
          {"problems", problems},
          {"version", settings_.version},
          {"connections",
           {{"open", load.open},
            {"cap", load.cap},
            {"dropped_at_cap", load.dropped},
            {"refused", load.refused}}},
          {"data",
           {{"file", text_or_null(settings_.data_file)},
            {"authorizations", store_.authorization_count()},
            {"calls", store_.call_count()},
            {"journal_limit", store_.options().journal_limit},
            {"authorization_limit", store_.options().authorization_limit}}},
          {"scenarios",
           {{"file", text_or_null(settings_.scenario_file)},
            {"rules", scenarios_.snapshot().size()},
            {"seed", scenarios_.seed()}}},
      },
      problems.empty() ? 200 : 503);
  // HEAD: the status alone, for a probe that reads no body.
  if (head) reply.body.clear();
  return reply;
}

AdminReply AdminApi::scenarios() {
  // Ordered, so that each rule reads as it was written.
  using ordered = nlohmann::ordered_json;
  ordered rules = ordered::array();
  const auto states = scenarios_.snapshot();
  for (std::size_t i = 0; i < states.size(); ++i) {
    // With its last argument false, parse gives a discarded value for a source it cannot read
    // instead of throwing; answer catches StoreError, not a JSON exception.
    rules.push_back(ordered{{"index", i},
                            {"taken", states[i].taken},
                            {"rule", ordered::parse(states[i].source, nullptr, false)}});
  }
  const ordered reply{{"file", settings_.scenario_file.empty() ? ordered(nullptr)
                                                               : ordered(settings_.scenario_file)},
                      {"seed", scenarios_.seed()},
                      {"rules", std::move(rules)}};
  return {200, "application/json; charset=utf-8",
          reply.dump(-1, ' ', false, ordered::error_handler_t::replace), {}};
}

// Rules come from the body when it holds more than white space, otherwise from the file named at
// the start. On success the reply lists the rules now in force, as a GET would.
AdminReply AdminApi::load_scenarios_from(const AdminRequest& request) {
  const bool from_body = request.body.find_first_not_of(" \t\r\n") != std::string::npos;
  if (!from_body && settings_.scenario_file.empty()) {
    return error_reply(400,
                       "O kit foi iniciado sem --scenarios; envie as regras no corpo do pedido");
  }
  try {
    // The argument is evaluated in full before replace is entered, so a ScenarioError from reading
    // the rules leaves those in force untouched.
    scenarios_.replace(from_body ? parse_scenarios(request.body, "(request body)")
                                 : load_scenarios(settings_.scenario_file));
  } catch (const ScenarioError& e) {
    return error_reply(400, std::string("Regras mantidas; as novas têm um erro: ") + e.what());
  }
  return scenarios();
}

// Loads first and replaces after, as load_scenarios_from does, but failures come back as text and
// not as an HTTP reply; an empty optional means the new rules are in force.
std::optional<std::string> AdminApi::reload() {
  if (settings_.scenario_file.empty()) return std::string("no scenario file was given");
  try {
    scenarios_.replace(load_scenarios(settings_.scenario_file));
  } catch (const ScenarioError& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

// Does no paging itself: AdminApi::calls passes in the trimmed list and the next path. A null next
// tells the client that this page is the last.
std::string calls_json(const std::vector<CallRecord>& calls,
                       const std::optional<std::string>& next) {
  json list = json::array();
  for (const CallRecord& call : calls) list.push_back(call_json(call));
  return dump(json{{"calls", std::move(list)}, {"next", next ? json(*next) : json(nullptr)}});
}

}  // namespace quenlar::sim
