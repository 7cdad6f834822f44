/*
 * Answers HTTP requests for the substitute service and logs and counts the ones turned away. http_
 * passes a request to answer(), which times it, lets route() choose between the page's files, the
 * admin API, a service call and the description, and then writes the access line. What http_ turns
 * away itself reaches refused() instead. Both ways add to the same atomic counters, which load()
 * reads for the admin API. bind() must succeed before url() can give the real address.
 */
#include "sim/homolog_server.h"

#include <cstdio>

#include "common/visible_text.h"
#include "sim/host_port.h"
#include "sim/kit_page.h"
#include "sim/service_description.h"

namespace quenlar::sim {

namespace {

// Raises when just one of the two names is set, so a half-configured server fails in the
// constructor instead of falling back to plain HTTP.
std::optional<TlsFiles> tls_files(const ServerOptions& options) {
  if (options.cert_file.empty() != options.key_file.empty()) {
    throw std::runtime_error("a certificate and a key are needed together");
  }
  if (options.cert_file.empty()) return std::nullopt;
  return TlsFiles{options.cert_file, options.key_file};
}

HttpResponse not_found() { return {404, "text/plain; charset=utf-8", "Not Found\n"}; }

HttpResponse page_response(const PageAnswer& page) {
  HttpResponse response{page.status, std::string(page.content_type), std::string(page.body)};
  for (const auto& [name, value] : page_header_fields()) {
    response.fields.emplace_back(std::string(name), std::string(value));
  }
  if (!page.location.empty()) response.fields.emplace_back("Location", page.location);
  return response;
}

// Taken from the steady clock, so that setting the system time cannot make a drop look older or
// newer. Only the difference between two values means anything.
std::int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// What the client sent, escaped, and never holding a double quote.
std::string quoted_part(std::string_view text) {
  std::string out = visible_text(text);
  // The access line puts the request between double quotes, so one inside it would end that part
  // early; each becomes a single quote.
  for (char& c : out) {
    if (c == '"') c = '\'';
  }
  return out;
}

// Status 0 is not an HTTP status: it marks a connection closed without a reply.
const char* refusal_note(int status) {
  switch (status) {
    case 0:
      return "dropped: connections at the cap";
    case 400:
      return "refused: not an HTTP request the kit reads";
    case 404:
      return "refused: no such path";
    case 413:
      return "refused: body too large";
    case 415:
      return "refused: compressed body";
    case 417:
      return "refused: unknown expectation";
    case 431:
      return "refused: header, chunk or trailer lines too large";
    default:
      return "refused";
  }
}

}  // namespace

std::string access_line(const AccessEntry& entry) {
  using namespace std::chrono;
  // The time is cut to milliseconds and split at midnight UTC; the rest after the day is the time
  // of day. For 07:08:09.045 the subseconds are 45, printed as 045.
  const auto moment = floor<milliseconds>(entry.time);
  const auto day = floor<days>(moment);
  const year_month_day date(day);
  const hh_mm_ss clock(moment - day);
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // With a four-digit year the text has 24 characters, so it fits; snprintf would cut a longer
  // one, not overrun the array.
  char time[48];
  std::snprintf(
      time, sizeof time, "%02u/%s/%04d:%02d:%02d:%02d.%03d", static_cast<unsigned>(date.day()),
      kMonths[static_cast<unsigned>(date.month()) - 1], static_cast<int>(date.year()),
      static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
      static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
  std::string line = quoted_part(entry.client) + " - - [" + time + " +0000] ";
  if (entry.method.empty()) {
    line += "\"-\"";
  } else {
    line += "\"" + quoted_part(entry.method) + " " + quoted_part(entry.path) + " HTTP/" +
            (entry.version == 10 ? "1.0" : "1.1") + "\"";
  }
  line += " " + (entry.status > 0 ? std::to_string(entry.status) : std::string("-"));
  // A reply with an empty body shows 0; "-" is kept for a size that was never set.
  line += " " + (entry.bytes ? std::to_string(*entry.bytes) : std::string("-"));
  line += " " + std::to_string(entry.duration.count()) + "ms";
  line += " " + (entry.operation.empty() ? std::string("-") : quoted_part(entry.operation));
  line += " " + (entry.code.empty() ? std::string("-") : quoted_part(entry.code));
  // The note goes in unescaped: the callers in this class take it from refusal_note, whose texts
  // hold nothing the client sent.
  if (!entry.note.empty()) line += " " + entry.note;
  return line;
}

// http_ is built from options_, so options_ must stay declared before it. The callbacks hold this,
// so the object has to stay at its address; the deleted copy operations also rule out moving it.
HomologServer::HomologServer(HomologService& service, ServerOptions options)
    : service_(service),
      options_(std::move(options)),
      http_([this](const HttpRequest& request) { return answer(request); }, options_.limits,
            tls_files(options_)) {
  http_.on_refusal([this](int status, const std::string& address) { refused(status, address); });
  if (options_.admin) options_.admin->watch_server([this] { return load(); });
}

// The counters are read one after another without a lock, so under load the figures can be moments
// apart.
ServerLoad HomologServer::load() const {
  ServerLoad load;
  load.open = http_.connections();
  load.cap = options_.limits.max_connections;
  load.dropped = dropped_;
  // Read once, so that the test for 0 and the subtraction use the same value even if another drop
  // arrives in between.
  const std::int64_t last = last_drop_ms_;
  load.dropped_lately =
      last != 0 &&
      steady_ms() - last <
          std::chrono::duration_cast<std::chrono::milliseconds>(kDroppedLately).count();
  load.refused = refused_;
  return load;
}

// Keeps two tallies: status 0 adds to the drops and stamps their time for load(), while any other
// status adds to the refusals.
void HomologServer::refused(int status, const std::string& address) {
  if (status == 0) {
    ++dropped_;
    last_drop_ms_ = steady_ms();
  } else {
    ++refused_;
  }
  const char* note = refusal_note(status);
  if (options_.log) {
    options_.log(visible_text(std::string(note) + " (" +
                              (status > 0 ? std::to_string(status) : std::string("no reply")) +
                              ", client " + address + ")"));
  }
  if (options_.access_log) {
    // The method and the size stay unset, so the line shows "-" for both, and for the status too
    // when it is 0.
    AccessEntry entry;
    entry.client = address;
    entry.time = std::chrono::system_clock::now();
    entry.status = status;
    entry.note = note;
    options_.access_log(access_line(entry));
  }
}

HomologServer::~HomologServer() = default;

// host_ is set only after the bind has succeeded. port_ takes the returned number because port may
// be 0, and url() needs the real one.
int HomologServer::bind(const std::string& host, int port) {
  port_ = http_.bind(host, port);
  host_ = host;
  return port_;
}

std::string HomologServer::url() const {
  return std::string(http_.tls() ? "https" : "http") + "://" + url_host(host_) + ":" +
         std::to_string(port_) + std::string(kServicePath);
}

bool HomologServer::on_loopback() const { return http_.on_loopback(); }

bool HomologServer::run() { return http_.run(); }

void HomologServer::stop() { http_.stop(); }

bool HomologServer::running() const { return http_.running(); }

HttpResponse HomologServer::answer(const HttpRequest& request) {
  // Two clocks are read: the steady one measures the duration, the system one gives the time shown
  // in the log.
  const auto start = std::chrono::steady_clock::now();
  AccessEntry entry;
  entry.time = std::chrono::system_clock::now();
  HttpResponse response = route(request, entry);
  // The test looks at the status alone, whichever branch of route() produced it.
  if (response.status == 404) {
    // A path nobody serves: counted and logged as the refusals are.
    ++refused_;
    entry.note = refusal_note(404);
    if (options_.log) {
      options_.log(visible_text(entry.note + " (404 " + std::string(request.path()) + ", client " +
                                request.peer + ")"));
    }
  }
  if (options_.access_log) {
    entry.client = request.peer;
    entry.method = request.method;
    entry.path = std::string(request.path());
    entry.version = request.version;
    // With Close or Reset the client sees no status, so 0 is logged and shown as "-", whatever
    // status the response holds.
    entry.status = response.delivery == Delivery::Close || response.delivery == Delivery::Reset
                       ? 0
                       : response.status;
    entry.bytes = response.body.size();
    // The delay has not been waited for yet, only noted in the response, so it is added here: 12
    // ms of work and a delay of 500 ms are logged as 512ms.
    entry.duration = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - start) +
                     response.delay;
    options_.access_log(access_line(entry));
  }
  return response;
}

HttpResponse HomologServer::route(const HttpRequest& request, AccessEntry& entry) {
  // The page's own files first: the admin API holds every other path under
  // /__quenlar/.
  if (request.method == "GET") {
    if (const auto page = page_answer(request.path())) return page_response(*page);
  }
  if (options_.admin && is_admin_path(request.path())) return answer_admin(request);
  // From here on only the service's own path is left, so 405 is given for that path alone; an
  // unknown path gets 404 whatever the method.
  if (request.path() != kServicePath) return not_found();
  if (request.method == "POST") return answer_call(request, entry);
  if (request.method == "GET") return answer_description(request);
  return {405, "text/plain; charset=utf-8", "Method Not Allowed\n"};
}

// A missing Content-Type is passed as empty text, which fails the service's text/xml test. A
// missing SOAPAction stays none, so the service can tell it from an empty one.
HttpResponse HomologServer::answer_call(const HttpRequest& request, AccessEntry& entry) {
  HttpReply reply = service_.answer(request.field("Content-Type").value_or(""),
                                    request.field("SOAPAction"), request.body, request.peer);
  entry.operation = reply.operation;
  // With another status the verdict is a message, not a status code, and does not belong in the
  // code column.
  if (reply.status == 200) entry.code = reply.verdict;
  if (options_.log) {
    // The operation, the verdict and the notes may quote what the client sent.
    const std::string what = reply.operation.empty() ? std::string("request") : reply.operation;
    for (const std::string& note : reply.notes) {
      options_.log(visible_text("note (" + what + "): " + note));
    }
    if (reply.status != 200) options_.log(visible_text("fault (" + what + "): " + reply.verdict));
    if (!reply.journal_problem.empty()) {
      options_.log(visible_text("the journal did not keep this call (" + what +
                                "): " + reply.journal_problem));
    }
  }
  // The body and the content type are moved out here, so the log lines above have to come first if
  // they are ever to use them.
  HttpResponse response{reply.status, std::move(reply.content_type), std::move(reply.body)};
  response.delay = reply.delay;
  // Carries the scenario's connection action over to the response. An action that matches no
  // branch leaves the response's default delivery.
  std::visit(
      [&response](const auto& action) {
        using Action = std::decay_t<decltype(action)>;
        if constexpr (std::is_same_v<Action, CutAfterBytes>) {
          response.delivery = Delivery::Cut;
          response.cut_after = action.bytes;
        } else if constexpr (std::is_same_v<Action, CloseConnection>) {
          response.delivery = Delivery::Close;
        } else if constexpr (std::is_same_v<Action, ResetConnection>) {
          response.delivery = Delivery::Reset;
        } else if constexpr (std::is_same_v<Action, Dribble>) {
          response.delivery = Delivery::Dribble;
          response.chunks = action.chunks;
          response.dribble_time = action.duration;
        }
      },
      reply.connection);
  return response;
}

// options_.admin must not be null here; route() tests it before calling.
HttpResponse HomologServer::answer_admin(const HttpRequest& request) {
  const std::string_view target(request.target);
  const auto question = target.find('?');
  AdminRequest admin;
  admin.method = request.method;
  admin.path = std::string(request.path());
  // Everything after the first question mark is the query, later ones included: a target ending in
  // "?a=1?b" gives "a=1?b". Without a question mark the query keeps its initial value.
  if (question != std::string_view::npos) admin.query = std::string(target.substr(question + 1));
  admin.peer = request.peer;
  admin.body = request.body;
  // Copies the value into a string of its own and keeps an absent field (none) apart from an empty
  // one.
  const auto field = [&request](std::string_view name) -> std::optional<std::string> {
    if (const auto value = request.field(name)) return std::string(*value);
    return std::nullopt;
  };
  admin.authorization = field("Authorization");
  admin.tls = request.tls;
  admin.host = field("Host");
  admin.origin = field("Origin");
  admin.content_type = field("Content-Type");
  // Only the presence of the field counts; its value is not looked at.
  admin.marked = request.field(kAdminMarkField).has_value();
  AdminReply reply = options_.admin->answer(admin);
  HttpResponse response{reply.status, std::move(reply.content_type), std::move(reply.body)};
  response.fields = std::move(reply.fields);
  // Added after the assignment above, which replaces the whole list and would discard them.
  response.fields.emplace_back("Cache-Control", "no-store");
  response.fields.emplace_back("X-Content-Type-Options", "nosniff");
  return response;
}

// The description names the address the client used: its Host field, which
// the server has checked to be a host and port, or else the bound address.
HttpResponse HomologServer::answer_description(const HttpRequest& request) const {
  // A GET without the wsdl parameter ends as 404, which answer() then counts and logs as a
  // refusal.
  if (!request.has_query_parameter("wsdl")) return not_found();
  std::string address = url();
  if (const auto host = request.field("Host"); host && !host->empty()) {
    // Host carries no scheme, so it is taken from whether this server itself uses TLS.
    address = std::string(http_.tls() ? "https" : "http") + "://" + std::string(*host) +
              std::string(kServicePath);
  }
  return {200, std::string(kReplyContentType),
          service_description(address, service_.service_namespace())};
}

}  // namespace quenlar::sim
