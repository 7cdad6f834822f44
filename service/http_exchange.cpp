#include "service/http_exchange.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "build_settings.h"
#include "common/ascii.h"
#include "common/secret_mask.h"
#include "service/soap_errors.h"
#include "service/system_proxy.h"

namespace quenlar {

namespace {

using Clock = std::chrono::steady_clock;

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlFree {
  void operator()(char* text) const { curl_free(text); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;
using CurlText = std::unique_ptr<char, CurlFree>;

// Where an exchange stands; each step names its failures differently.
enum class Step {
  ParseUrl,      // the endpoint address
  Connect,       // the handle for the host
  OpenRequest,   // method, target, body and the handle's own settings
  SetTimeouts,   // the per-step timeouts
  AddHeader,     // the request's header fields
  Send,          // resolving, connecting, TLS and sending the request
  Receive,       // waiting for the reply's status line and header
  ReadBody,      // reading the reply body
  QueryHeaders,  // reading the reply's status and fields from the handle
};

// libcurl's text for a code, without trailing blanks, line breaks and full stops.
std::string system_text(CURLcode code) {
  std::string text = curl_easy_strerror(code);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n' || text.back() == '.')) {
    text.pop_back();
  }
  return text;
}

// The one place where a failed step and libcurl's code become the exchange's message.
// subject is the address for ParseUrl and the host for Connect.
std::string failure_message(Step step, CURLcode code, const std::string& subject = {}) {
  if (code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_INVALIDCERTSTATUS) {
    return "Server Certificate not accepted";
  }
  const std::string coded = "(" + std::to_string(static_cast<int>(code)) + ") " + system_text(code);
  switch (step) {
    case Step::ParseUrl:
      return "Invalid URL: \"" + subject + "\"";
    case Step::Connect:
      return "Error connecting to server: " + subject;
    case Step::OpenRequest:
      return "Error opening request: " + coded;
    case Step::SetTimeouts:
      return "Error setting timeout for the request: " + coded;
    case Step::AddHeader:
      return "Error adding header: " + coded;
    case Step::Send:
      return "Error sending data: " + coded;
    case Step::Receive:
      return "Error receiving data: " + coded;
    case Step::ReadBody:
      return "Error reading data: " + coded;
    case Step::QueryHeaders:
      return "Error querying headers: " + coded;
  }
  return "Error sending data: " + coded;
}

[[noreturn]] void fail(Step step, CURLcode code, const std::string& subject = {}) {
  throw ESOAPHTTPException(failure_message(step, code, subject));
}

template <class T>
void set_option(CURL* handle, CURLoption option, T value, Step step) {
  const CURLcode code = curl_easy_setopt(handle, option, value);
  if (code != CURLE_OK) fail(step, code);
}

bool global_init_done() {
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  return code == CURLE_OK;
}

// The parts of an address the exchange needs, or none when it cannot be used.
struct Address {
  std::string scheme;        // lower case
  std::string host;          // lower case
  std::string port;          // the scheme's default when the address names none
  bool credentials = false;  // a user name or a password in the address
};

std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK) return std::nullopt;
  const CurlText held(text);
  return std::string(text);
}

std::optional<Address> parse_address(const std::string& url) {
  UrlHandle parsed(curl_url());
  if (!parsed) return std::nullopt;
  if (curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  const std::optional<std::string> scheme = url_part(parsed.get(), CURLUPART_SCHEME);
  const std::optional<std::string> host = url_part(parsed.get(), CURLUPART_HOST);
  const std::optional<std::string> port =
      url_part(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  Address address{ascii_lowered(*scheme), ascii_lowered(*host), *port, false};
  if (address.scheme != "http" && address.scheme != "https") return std::nullopt;
  if (address.host.empty()) return std::nullopt;
  address.credentials = url_part(parsed.get(), CURLUPART_USER).has_value() ||
                        url_part(parsed.get(), CURLUPART_PASSWORD).has_value();
  return address;
}

bool same_origin(const Address& a, const Address& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

[[noreturn]] void refuse_credentials(const std::string& url) {
  throw ESOAPHTTPException("Invalid URL: \"" + without_credentials(url) +
                           "\" carries a user name or password");
}

bool is_redirect(long status) {
  return status == 300 || status == 301 || status == 302 || status == 303 || status == 307 ||
         status == 308;
}

// The reason phrase of a status line as received ("HTTP/1.1 500 Internal Server Error").
std::string reason_phrase(const std::string& status_line) {
  std::string line = status_line;
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  const std::size_t code = line.find(' ');
  if (code == std::string::npos) return {};
  const std::size_t reason = line.find(' ', code + 1);
  if (reason == std::string::npos) return {};
  return line.substr(reason + 1);
}

// The boundary of a multipart/related Content-Type: the text after "boundary="
// up to the next ";", enclosing quotes removed.
std::string multipart_boundary(const std::string& content_type) {
  const std::string lowered = ascii_lowered(content_type);
  if (lowered.rfind("multipart/related", 0) != 0) return {};
  const std::size_t at = lowered.find("boundary=");
  if (at == std::string::npos) return {};
  const std::size_t start = at + 9;
  const std::size_t end = content_type.find(';', start);
  std::string boundary = content_type.substr(start, end == std::string::npos ? end : end - start);
  while (!boundary.empty() && (boundary.back() == ' ' || boundary.back() == '\t')) {
    boundary.pop_back();
  }
  if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"') {
    boundary = boundary.substr(1, boundary.size() - 2);
  }
  return boundary;
}

// One request and its reply, as libcurl's callbacks report them.
struct Round {
  std::string_view body;
  bool post = true;
  bool tracing = false;
  std::chrono::milliseconds timeout{60000};
  std::size_t max_body = 0;

  Step step = Step::Send;
  curl_off_t body_sent = 0;
  Clock::time_point last_activity = Clock::now();
  curl_off_t last_down = 0;
  curl_off_t last_up = 0;
  bool stalled = false;
  bool too_large = false;  // the reply body crossed max_body
  std::exception_ptr error;

  std::string request_head;
  std::string request_body;
  std::string reply_head;
  std::string status_line;
  std::string reply_body;

  void touch() { last_activity = Clock::now(); }
  void request_sent() {
    if (step == Step::Send) step = Step::Receive;
  }
};

extern "C" size_t on_reply_body(char* data, size_t size, size_t count, void* user) {
  auto& round = *static_cast<Round*>(user);
  round.touch();
  // Never more than max_body bytes are held: the transfer stops at the limit.
  if (size * count > round.max_body - round.reply_body.size()) {
    round.too_large = true;
    return 0;
  }
  try {
    round.reply_body.append(data, size * count);
  } catch (...) {
    round.error = std::current_exception();
    return 0;
  }
  return size * count;
}

extern "C" size_t on_reply_header(char* data, size_t size, size_t count, void* user) {
  auto& round = *static_cast<Round*>(user);
  round.touch();
  const std::string_view line(data, size * count);
  try {
    round.reply_head.append(line);
    if (line.rfind("HTTP/", 0) == 0) {
      round.status_line.assign(line);
      round.step = Step::Receive;
    } else if (line == "\r\n" || line == "\n") {
      // The blank line ends a header; after an interim 1xx another one follows.
      const std::size_t code = round.status_line.find(' ');
      const bool interim = code != std::string::npos && code + 1 < round.status_line.size() &&
                           round.status_line[code + 1] == '1';
      if (!interim) round.step = Step::ReadBody;
    }
  } catch (...) {
    round.error = std::current_exception();
    return 0;
  }
  return size * count;
}

extern "C" int on_debug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  auto& round = *static_cast<Round*>(user);
  try {
    switch (type) {
      case CURLINFO_HEADER_OUT: {
        round.touch();
        const std::string_view head(data, size);
        if (head.rfind("CONNECT ", 0) == 0) break;  // a proxy tunnel, not our request
        if (round.tracing) round.request_head.append(head);
        if (!round.post || round.body.empty()) round.request_sent();
        break;
      }
      case CURLINFO_DATA_OUT:
        round.touch();
        if (round.tracing) round.request_body.append(data, size);
        round.body_sent += static_cast<curl_off_t>(size);
        if (round.body_sent >= static_cast<curl_off_t>(round.body.size())) round.request_sent();
        break;
      case CURLINFO_HEADER_IN:
      case CURLINFO_DATA_IN:
      case CURLINFO_SSL_DATA_IN:
      case CURLINFO_SSL_DATA_OUT:
        round.touch();
        break;
      default:
        break;
    }
  } catch (...) {
    round.error = std::current_exception();
  }
  return 0;
}

// Fails a step that moved no byte for the whole timeout; a slow but steady
// transfer goes on.
extern "C" int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto& round = *static_cast<Round*>(user);
  if (down != round.last_down || up != round.last_up) {
    round.last_down = down;
    round.last_up = up;
    round.touch();
    return 0;
  }
  if (Clock::now() - round.last_activity >= round.timeout) {
    round.stalled = true;
    return 1;
  }
  return 0;
}

// The header fields of one request; a fetch (no soap_action) sends no SOAPAction.
HeaderList request_headers(const std::string* soap_action, bool post) {
  std::vector<std::string> fields;
  if (post) fields.emplace_back("Content-Type: text/xml; charset=utf-8");
  if (soap_action != nullptr) {
    fields.push_back("SOAPAction: " + (soap_action->empty() ? "\"\"" : *soap_action));
  }
  fields.emplace_back("Accept: */*");
  fields.emplace_back("Expect:");  // libcurl's own Expect: 100-continue is not sent
  HeaderList list;
  for (const std::string& field : fields) {
    curl_slist* longer = curl_slist_append(list.get(), field.c_str());
    if (longer == nullptr) fail(Step::AddHeader, CURLE_OUT_OF_MEMORY);
    list.release();
    list.reset(longer);
  }
  return list;
}

}  // namespace

struct HttpExchange::Impl {
  CurlHandle handle;

  Impl() {
    if (global_init_done()) handle.reset(curl_easy_init());
  }
};

HttpExchange::HttpExchange(ClientSettings settings)
    : impl_(std::make_unique<Impl>()), settings_(std::move(settings)) {}

HttpExchange::~HttpExchange() = default;

namespace {

// Settings that hold for every request of one call.
void prepare_call(CURL* handle, const HttpExchange& exchange, Round& round) {
  // libcurl 7.88 leaks the list of cookie files on a reset: empty it first.
  set_option(handle, CURLOPT_COOKIEFILE, static_cast<const char*>(nullptr), Step::OpenRequest);
  curl_easy_reset(handle);
  // The cookie engine is on for this call only, and starts empty.
  set_option(handle, CURLOPT_COOKIEFILE, "", Step::OpenRequest);
  set_option(handle, CURLOPT_COOKIELIST, "ALL", Step::OpenRequest);

  set_option(handle, CURLOPT_NOSIGNAL, 1L, Step::OpenRequest);
  set_option(handle, CURLOPT_PROTOCOLS_STR, "http,https", Step::OpenRequest);
  set_option(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1),
             Step::OpenRequest);
  set_option(handle, CURLOPT_FOLLOWLOCATION, 0L, Step::OpenRequest);
  set_option(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L, Step::OpenRequest);
  set_option(handle, CURLOPT_SSL_VERIFYPEER, 1L, Step::OpenRequest);
  set_option(handle, CURLOPT_SSL_VERIFYHOST, 2L, Step::OpenRequest);
  if (!exchange.ca_file().empty()) {
    set_option(handle, CURLOPT_CAINFO, exchange.ca_file().c_str(), Step::OpenRequest);
    set_option(handle, CURLOPT_CAPATH, static_cast<const char*>(nullptr), Step::OpenRequest);
  } else {
    // The system's certificate store where libcurl reaches one (Windows);
    // elsewhere libcurl keeps its own CA bundle.
    set_option(handle, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA),
               Step::OpenRequest);
  }

  set_option(handle, CURLOPT_WRITEFUNCTION, &on_reply_body, Step::OpenRequest);
  set_option(handle, CURLOPT_WRITEDATA, static_cast<void*>(&round), Step::OpenRequest);
  set_option(handle, CURLOPT_HEADERFUNCTION, &on_reply_header, Step::OpenRequest);
  set_option(handle, CURLOPT_HEADERDATA, static_cast<void*>(&round), Step::OpenRequest);
  set_option(handle, CURLOPT_DEBUGFUNCTION, &on_debug, Step::OpenRequest);
  set_option(handle, CURLOPT_DEBUGDATA, static_cast<void*>(&round), Step::OpenRequest);
  set_option(handle, CURLOPT_VERBOSE, 1L, Step::OpenRequest);

  set_option(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(exchange.timeout().count()),
             Step::SetTimeouts);
  // A reply that announces a longer body is refused before its body is read.
  set_option(handle, CURLOPT_MAXFILESIZE_LARGE,
             static_cast<curl_off_t>(exchange.settings().max_reply_bytes), Step::OpenRequest);
  set_option(handle, CURLOPT_XFERINFOFUNCTION, &on_progress, Step::SetTimeouts);
  set_option(handle, CURLOPT_XFERINFODATA, static_cast<void*>(&round), Step::SetTimeouts);
  set_option(handle, CURLOPT_NOPROGRESS, 0L, Step::SetTimeouts);

  set_option(handle, CURLOPT_USERAGENT, user_agent().c_str(), Step::AddHeader);
}

// Clears the cookies of a call when it ends, however it ends. The next call
// clears them again before its first request.
struct CookieJarScope {
  CURL* handle;
  ~CookieJarScope() { curl_easy_setopt(handle, CURLOPT_COOKIELIST, "ALL"); }
};

}  // namespace

// Where a call stands between its requests.
struct HttpExchange::Hop {
  Round round;
  std::string endpoint;        // the address the call was given, for its messages
  Address origin;              // scheme, host and port of that address: redirects stay there
  Clock::time_point deadline;  // of the whole call
  std::string url;             // the address of this request
  bool post = true;
  int followed = 0;  // redirects followed so far in this call
  long status = 0;
  std::string location;
};

ExchangeReply HttpExchange::exchange(const std::string& url, const std::string& soap_action,
                                     const std::string& request) {
  return call(url, &soap_action, request);
}

ExchangeReply HttpExchange::fetch(const std::string& url) { return call(url, nullptr, {}); }

ExchangeReply HttpExchange::call(const std::string& url, const std::string* soap_action,
                                 const std::string& request) {
  const Clock::time_point started = Clock::now();
  const std::optional<Address> address = parse_address(url);
  if (!address) fail(Step::ParseUrl, CURLE_URL_MALFORMAT, without_credentials(url));
  if (address->credentials) refuse_credentials(url);
  if (!impl_->handle && global_init_done()) impl_->handle.reset(curl_easy_init());
  if (!impl_->handle) fail(Step::Connect, CURLE_FAILED_INIT, address->host);

  Hop hop;
  hop.endpoint = url;
  hop.origin = *address;
  hop.deadline = started + settings_.call_deadline;
  hop.url = url;
  hop.post = soap_action != nullptr;
  prepare_call(impl_->handle.get(), *this, hop.round);
  const CookieJarScope cookies{impl_->handle.get()};
  do {
    send_one(hop, soap_action, request);
  } while (follow_redirect(hop));
  return judge_final_reply(hop);
}

void HttpExchange::send_one(Hop& hop, const std::string* soap_action, const std::string& request) {
  CURL* handle = impl_->handle.get();
  Round& round = hop.round;
  round = Round{};
  round.body = hop.post ? std::string_view(request) : std::string_view();
  round.post = hop.post;
  round.tracing = static_cast<bool>(settings_.trace);
  round.timeout = settings_.step_timeout;
  round.max_body = settings_.max_reply_bytes;

  // Each request gets what is left of the call's deadline, so that the
  // redirects of one call share it.
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(hop.deadline - Clock::now());
  if (left.count() <= 0) fail(Step::Send, CURLE_OPERATION_TIMEDOUT);
  set_option(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()), Step::SetTimeouts);

  set_option(handle, CURLOPT_URL, hop.url.c_str(), Step::OpenRequest);
  const std::optional<ProxyChoice> proxy = system_proxy_for(hop.url);
  if (proxy) {
    set_option(handle, CURLOPT_PROXY, proxy->proxy.c_str(), Step::OpenRequest);
    set_option(handle, CURLOPT_NOPROXY, proxy->no_proxy.c_str(), Step::OpenRequest);
  }
  if (hop.post) {
    set_option(handle, CURLOPT_POST, 1L, Step::OpenRequest);
    set_option(handle, CURLOPT_POSTFIELDS, request.data(), Step::OpenRequest);
    set_option(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.size()),
               Step::OpenRequest);
  } else {
    set_option(handle, CURLOPT_HTTPGET, 1L, Step::OpenRequest);
  }
  const HeaderList headers = request_headers(soap_action, hop.post);
  set_option(handle, CURLOPT_HTTPHEADER, headers.get(), Step::AddHeader);

  const CURLcode code = curl_easy_perform(handle);
  if (round.error) std::rethrow_exception(round.error);
  if (settings_.trace) {
    if (!round.request_head.empty()) {
      settings_.trace(
          WireMessage{true, without_proxy_credentials(round.request_head), round.request_body});
    }
    if (!round.reply_head.empty()) {
      settings_.trace(WireMessage{false, round.reply_head, round.reply_body});
    }
  }
  if (round.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    throw ESOAPHTTPException("Maximum reply size (" + std::to_string(settings_.max_reply_bytes) +
                             " bytes) exceeded");
  }
  if (code != CURLE_OK) fail(round.step, round.stalled ? CURLE_OPERATION_TIMEDOUT : code);

  CURLcode info = curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &hop.status);
  if (info != CURLE_OK) fail(Step::QueryHeaders, info);
  char* location = nullptr;
  info = curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location);
  if (info != CURLE_OK) fail(Step::QueryHeaders, info);
  hop.location = location != nullptr ? location : "";
}

bool HttpExchange::follow_redirect(Hop& hop) {
  if (!is_redirect(hop.status) || hop.location.empty()) return false;
  if (hop.followed == settings_.max_redirects) {
    throw ESOAPHTTPException("Maximum number of redirections (" +
                             std::to_string(settings_.max_redirects) + ") exceeded");
  }
  // The request carries the logins and passwords: it goes nowhere but to the
  // scheme, host and port of the address the call was given.
  const std::optional<Address> target = parse_address(hop.location);
  const std::string refused = " (" + std::to_string(hop.status) + ") - '" + hop.endpoint + "'";
  if (!target || !same_origin(*target, hop.origin)) {
    throw ESOAPHTTPException("Redirection to another server refused" + refused);
  }
  if (target->credentials) {
    throw ESOAPHTTPException("Redirection to an address with a user name or password refused" +
                             refused);
  }
  ++hop.followed;
  hop.url = hop.location;
  if (hop.status == 301 || hop.status == 302 || hop.status == 303) hop.post = false;
  return true;
}

ExchangeReply HttpExchange::judge_final_reply(Hop& hop) {
  char* content_type = nullptr;
  const CURLcode info =
      curl_easy_getinfo(impl_->handle.get(), CURLINFO_CONTENT_TYPE, &content_type);
  if (info != CURLE_OK) fail(Step::QueryHeaders, info);
  if (hop.status >= 300) {
    throw ESOAPHTTPException(MixedText::outside(reason_phrase(hop.round.status_line)) + " (" +
                                 std::to_string(hop.status) + ") - '" + hop.endpoint + "'",
                             static_cast<int>(hop.status));
  }
  if (hop.round.reply_body.empty()) {
    throw ESOAPHTTPException("Invalid HTTP Response: Length is 0", static_cast<int>(hop.status));
  }
  ExchangeReply reply;
  reply.status = hop.status;
  reply.content_type = content_type != nullptr ? content_type : "";
  if (equals_ignoring_case(reply.content_type, "text/plain") ||
      equals_ignoring_case(reply.content_type, "text/html")) {
    throw ESOAPHTTPException("Received content of invalid Content-Type setting: " +
                                 MixedText::outside(reply.content_type) +
                                 " - SOAP expects \"text/xml\"",
                             static_cast<int>(hop.status));
  }
  reply.boundary = multipart_boundary(reply.content_type);
  reply.body = std::move(hop.round.reply_body);
  return reply;
}

std::string user_agent() { return std::string("Quenlar/") + settings::kVersion; }

bool has_credentials(const std::string& url) {
  const std::optional<Address> address = parse_address(url);
  return address ? address->credentials : without_credentials(url) != url;
}

std::string scheme_of(const std::string& url) {
  const std::optional<Address> address = parse_address(url);
  return address ? address->scheme : std::string();
}

std::string host_of(const std::string& url) {
  const std::optional<Address> address = parse_address(url);
  return address ? address->host : std::string();
}

bool sent_in_clear(const std::string& url) {
  const std::optional<Address> address = parse_address(url);
  if (!address || address->scheme != "http") return false;
  const std::string& host = address->host;
  if (host == "localhost" || host == "[::1]" || host == "[0:0:0:0:0:0:0:1]") return false;
  // The host name of an IPv4 address comes back dotted and whole ("127.1" as
  // "127.0.0.1"); 127.0.0.0/8 is the loopback.
  return !(host.starts_with("127.") && std::all_of(host.begin(), host.end(), [](char c) {
             return c == '.' || (c >= '0' && c <= '9');
           }));
}

}  // namespace quenlar
