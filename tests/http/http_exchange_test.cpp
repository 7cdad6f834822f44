#include "service/http_exchange.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service/soap_errors.h"
#include "tests/http/test_pki.h"
#include "tests/http/test_servers.h"

namespace quenlar {
namespace {

using namespace std::chrono_literals;
using test::RawConnection;
using test::RawServer;
using test::ServerIdentity;
using test::ServerThread;
using test::TestPki;

const std::string kRequest =
    "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
    "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>"
    "<executarSolicitacao><senhaFarmacia>segredo</senhaFarmacia></executarSolicitacao>"
    "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
const std::string kEnvelope =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><soapenv:Envelope "
    "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body>"
    "<executarSolicitacaoResponse/></soapenv:Body></soapenv:Envelope>";
const std::string kFault =
    "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\">"
    "<soapenv:Body><soapenv:Fault><faultcode>soapenv:Server</faultcode>"
    "<faultstring>Falha interna</faultstring></soapenv:Fault></soapenv:Body></soapenv:Envelope>";
const char* const kXml = "text/xml; charset=utf-8";

// What a cpp-httplib handler saw of one request.
struct Seen {
  std::string method;
  std::string path;
  std::string body;
  httplib::Headers headers;

  std::string header(const std::string& name) const {
    auto found = headers.find(name);
    return found == headers.end() ? "(none)" : found->second;
  }
  bool has(const std::string& name) const { return headers.count(name) != 0; }
};

class SeenLog {
 public:
  void add(const httplib::Request& req) {
    std::lock_guard lock(mutex_);
    seen_.push_back({req.method, req.path, req.body, req.headers});
  }
  std::vector<Seen> all() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Seen> seen_;
};

// The message of the exchange's error, or "(no error)".
std::string failure_of(HttpExchange& exchange, const std::string& url,
                       const std::string& request = kRequest) {
  try {
    exchange.exchange(url, "", request);
  } catch (const ESOAPHTTPException& error) {
    return error.what();
  }
  return "(no error)";
}

std::string with_url(std::string text, const std::string& url) {
  const std::size_t at = text.find("{url}");
  if (at != std::string::npos) text.replace(at, 5, url);
  return text;
}

std::string http_reply(const std::string& status_line, const std::string& content_type,
                       const std::string& body) {
  return status_line + "\r\nContent-Type: " + content_type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The header fields of a raw request, by lower-case name, and its parts.
struct RawRequest {
  std::string request_line;
  std::map<std::string, std::string> fields;
  std::string body;
  int field_lines = 0;
};

RawRequest parse_raw(const std::string& raw) {
  RawRequest parsed;
  const std::size_t head_end = raw.find("\r\n\r\n");
  parsed.body = raw.substr(head_end + 4);
  std::size_t line = 0;
  bool first = true;
  while (line < head_end) {
    const std::size_t end = raw.find("\r\n", line);
    const std::string text = raw.substr(line, end - line);
    line = end + 2;
    if (first) {
      parsed.request_line = text;
      first = false;
      continue;
    }
    const std::size_t colon = text.find(':');
    std::string name = text.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = text.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.erase(0, 1);
    parsed.fields[name] = value;
    ++parsed.field_lines;
  }
  return parsed;
}

class HttpExchangeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pki_ = new TestPki;
    valid_ = new ServerIdentity(pki_->issue("IP:127.0.0.1"));
  }
  static void TearDownTestSuite() {
    delete valid_;
    delete pki_;
  }

  // A proxy named in the environment would take the requests elsewhere.
  void SetUp() override {
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"}) {
      unsetenv(name);
    }
  }

  static std::unique_ptr<HttpExchange> client(std::chrono::milliseconds timeout = 10s) {
    auto exchange = std::make_unique<HttpExchange>();
    exchange->set_ca_file(pki_->ca_file());
    exchange->set_timeout(timeout);
    return exchange;
  }

  static std::unique_ptr<httplib::SSLServer> tls_server(const ServerIdentity& id = *valid_) {
    auto server = std::make_unique<httplib::SSLServer>(id.cert.get(), id.key.get());
    EXPECT_TRUE(server->is_valid()) << "the TLS test server could not take its certificate";
    return server;
  }

  static std::string https(int port, const std::string& path) {
    return "https://127.0.0.1:" + std::to_string(port) + path;
  }
  static std::string http(int port, const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(port) + path;
  }

  static TestPki* pki_;
  static ServerIdentity* valid_;
};

TestPki* HttpExchangeTest::pki_ = nullptr;
ServerIdentity* HttpExchangeTest::valid_ = nullptr;

// --- Judging the final reply ---

struct ReplyCase {
  const char* name;
  std::function<void(httplib::Response&)> reply;
  std::string error;  // "{url}" stands for the address; empty when the reply passes
  std::string content_type = {};
  std::string boundary = {};
};

TEST_F(HttpExchangeTest, JudgesTheFinalReply) {
  const std::vector<ReplyCase> cases = {
      {"200 with an envelope", [](auto& res) { res.set_content(kEnvelope, kXml); }, "", kXml},
      {"202 with an envelope",
       [](auto& res) {
         res.status = 202;
         res.set_content(kEnvelope, kXml);
       },
       "", kXml},
      {"200 with an empty body", [](auto& res) { res.set_content("", kXml); },
       "Invalid HTTP Response: Length is 0"},
      {"500 with a fault",
       [](auto& res) {
         res.status = 500;
         res.set_content(kFault, kXml);
       },
       "Internal Server Error (500) - '{url}'"},
      {"404 without body", [](auto& res) { res.status = 404; }, "Not Found (404) - '{url}'"},
      {"302 without Location", [](auto& res) { res.status = 302; }, "Found (302) - '{url}'"},
      {"text/html", [](auto& res) { res.set_content("<html/>", "text/html"); },
       "Received content of invalid Content-Type setting: text/html - SOAP expects \"text/xml\""},
      {"TEXT/Plain in other case", [](auto& res) { res.set_content("erro", "TEXT/Plain"); },
       "Received content of invalid Content-Type setting: TEXT/Plain - SOAP expects "
       "\"text/xml\""},
      {"text/html with a charset",
       [](auto& res) { res.set_content(kEnvelope, "text/html; charset=ISO-8859-1"); }, "",
       "text/html; charset=ISO-8859-1"},
      {"multipart/related with a quoted boundary",
       [](auto& res) {
         res.set_content("--MIME_b1\r\n\r\n" + kEnvelope + "\r\n--MIME_b1--",
                         "multipart/related; type=\"text/xml\"; boundary=\"MIME_b1\"; "
                         "start=\"<root>\"");
       },
       "", "multipart/related; type=\"text/xml\"; boundary=\"MIME_b1\"; start=\"<root>\"",
       "MIME_b1"},
      {"Multipart/Related with a bare boundary at the end",
       [](auto& res) { res.set_content("--b2\r\n", "Multipart/Related; boundary=b2"); }, "",
       "Multipart/Related; boundary=b2", "b2"},
  };

  auto server = tls_server();
  server->Post(R"(/case/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    cases.at(std::stoul(req.matches[1].str())).reply(res);
  });
  ServerThread running(*server);

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const ReplyCase& row = cases[i];
    SCOPED_TRACE(row.name);
    const std::string url = https(running.port(), "/case/" + std::to_string(i));
    auto exchange = client();
    if (!row.error.empty()) {
      EXPECT_EQ(failure_of(*exchange, url), with_url(row.error, url));
      continue;
    }
    try {
      const ExchangeReply reply = exchange->exchange(url, "", kRequest);
      EXPECT_FALSE(reply.body.empty());
      EXPECT_EQ(reply.content_type, row.content_type);
      EXPECT_EQ(reply.boundary, row.boundary);
    } catch (const std::exception& error) {
      ADD_FAILURE() << "unexpected error: " << error.what();
    }
  }
}

TEST_F(HttpExchangeTest, StatusErrorCarriesTheStatusCode) {
  auto server = tls_server();
  server->Post("/svc", [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_content(kFault, kXml);
  });
  ServerThread running(*server);
  try {
    client()->exchange(https(running.port(), "/svc"), "", kRequest);
    ADD_FAILURE() << "a 500 reply passed";
  } catch (const ESOAPHTTPException& error) {
    EXPECT_EQ(error.status_code(), 500);
  }
}

// --- Redirects ---

struct RedirectCase {
  int status;
  const char* location;  // "{port}" stands for the server's port
  bool repeats_post;
};

TEST_F(HttpExchangeTest, FollowsRedirectsAsGetOrRepeatedPost) {
  const std::vector<RedirectCase> cases = {
      {301, "/target", false},
      {302, "https://127.0.0.1:{port}/target", false},
      {303, "target", false},
      {300, "/target", true},
      {307, "https://127.0.0.1:{port}/target", true},
      {308, "/target", true},
  };
  for (const RedirectCase& row : cases) {
    SCOPED_TRACE("status " + std::to_string(row.status));
    SeenLog log;
    auto server = tls_server();
    int port = 0;
    server->Post("/start", [&](const httplib::Request& req, httplib::Response& res) {
      log.add(req);
      std::string location = row.location;
      if (const auto at = location.find("{port}"); at != std::string::npos) {
        location.replace(at, 6, std::to_string(port));
      }
      res.set_redirect(location, row.status);
    });
    auto target = [&](const httplib::Request& req, httplib::Response& res) {
      log.add(req);
      res.set_content(kEnvelope, kXml);
    };
    server->Post("/target", target).Get("/target", target);
    ServerThread running(*server);
    port = running.port();

    auto exchange = client();
    try {
      EXPECT_EQ(exchange->exchange(https(port, "/start"), "", kRequest).body, kEnvelope);
    } catch (const std::exception& error) {
      ADD_FAILURE() << "unexpected error: " << error.what();
    }

    const std::vector<Seen> seen = log.all();
    ASSERT_EQ(seen.size(), 2u);
    const Seen& second = seen[1];
    EXPECT_EQ(second.path, "/target");
    EXPECT_EQ(second.header("SOAPAction"), "\"\"");
    EXPECT_EQ(second.header("Accept"), "*/*");
    EXPECT_EQ(second.header("User-Agent"), user_agent());
    if (row.repeats_post) {
      EXPECT_EQ(second.method, "POST");
      EXPECT_EQ(second.body, kRequest);
      EXPECT_EQ(second.header("Content-Type"), kXml);
      EXPECT_EQ(second.header("Content-Length"), std::to_string(kRequest.size()));
    } else {
      EXPECT_EQ(second.method, "GET");
      EXPECT_EQ(second.body, "");
      EXPECT_FALSE(second.has("Content-Type")) << second.header("Content-Type");
      EXPECT_FALSE(second.has("Content-Length")) << second.header("Content-Length");
    }
  }
}

TEST_F(HttpExchangeTest, FollowsFiveRedirectsAndFailsOnTheSixth) {
  for (const int hops : {5, 6}) {
    SCOPED_TRACE(std::to_string(hops) + " redirects");
    SeenLog log;
    auto server = tls_server();
    server->Post(R"(/hop/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
      log.add(req);
      const int hop = std::stoi(req.matches[1].str());
      if (hop < hops) {
        res.set_redirect("/hop/" + std::to_string(hop + 1), 307);
      } else {
        res.set_content(kEnvelope, kXml);
      }
    });
    ServerThread running(*server);

    auto exchange = client();
    const std::string outcome = failure_of(*exchange, https(running.port(), "/hop/0"));
    EXPECT_EQ(outcome, hops == 5 ? "(no error)" : "Maximum number of redirections (5) exceeded");
    EXPECT_EQ(log.all().size(), 6u);
  }
}

TEST_F(HttpExchangeTest, ErrorAfterARedirectNamesTheGivenAddress) {
  auto server = tls_server();
  server->Post("/start", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/moved", 302);
  });
  server->Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
  ServerThread running(*server);
  const std::string url = https(running.port(), "/start");
  EXPECT_EQ(failure_of(*client(), url), "Service Unavailable (503) - '" + url + "'");
}

// The request carries the logins and passwords: a redirect is followed only to
// the scheme, host and port of the given address, and nothing is sent anywhere
// else, neither over plain HTTP nor to another server that has a valid certificate.
TEST_F(HttpExchangeTest, FollowsRedirectsOnlyToTheSameSchemeHostAndPort) {
  struct HomeCase {
    const char* name;
    int status;
    std::string location;  // "{port}" the server's own port, "{other}" another server's
    std::string error;     // "{url}" the given address; empty when the redirect is followed
  };
  const std::vector<HomeCase> cases = {
      {"same origin, absolute", 307, "https://127.0.0.1:{port}/target", ""},
      {"same origin, relative", 302, "/target", ""},
      {"plain HTTP on another port", 307, "http://127.0.0.1:{plain}/target",
       "Redirection to another server refused (307) - '{url}'"},
      {"plain HTTP on the same port", 308, "http://127.0.0.1:{port}/target",
       "Redirection to another server refused (308) - '{url}'"},
      {"HTTPS on another port", 307, "https://127.0.0.1:{other}/target",
       "Redirection to another server refused (307) - '{url}'"},
      {"another host name for the same machine", 302, "https://localhost:{port}/target",
       "Redirection to another server refused (302) - '{url}'"},
      {"a scheme the exchange does not speak", 301, "ftp://127.0.0.1:{port}/target",
       "Redirection to another server refused (301) - '{url}'"},
      {"same origin with a user name and password", 307,
       "https://agente:s3cr3t@127.0.0.1:{port}/target",
       "Redirection to an address with a user name or password refused (307) - '{url}'"},
  };

  SeenLog elsewhere;
  const auto record = [&](const httplib::Request& req, httplib::Response& res) {
    elsewhere.add(req);
    res.set_content(kEnvelope, kXml);
  };
  httplib::Server plain;
  plain.Post("/target", record);
  ServerThread plain_running(plain);
  auto other = tls_server();
  other->Post("/target", record);
  ServerThread other_running(*other);

  SeenLog home;
  auto server = tls_server();
  int port = 0;
  server->Post(R"(/start/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    const HomeCase& row = cases.at(std::stoul(req.matches[1].str()));
    std::string location = row.location;
    for (const auto& [name, value] :
         {std::pair{"{port}", port}, std::pair{"{plain}", plain_running.port()},
          std::pair{"{other}", other_running.port()}}) {
      if (const auto at = location.find(name); at != std::string::npos) {
        location.replace(at, std::string(name).size(), std::to_string(value));
      }
    }
    res.set_redirect(location, row.status);
  });
  const auto target = [&](const httplib::Request& req, httplib::Response& res) {
    home.add(req);
    res.set_content(kEnvelope, kXml);
  };
  server->Post("/target", target).Get("/target", target);
  ServerThread running(*server);
  port = running.port();

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const HomeCase& row = cases[i];
    SCOPED_TRACE(row.name);
    const std::size_t arrived = home.all().size();
    const std::string url = https(port, "/start/" + std::to_string(i));
    const std::string outcome = failure_of(*client(), url);
    EXPECT_EQ(outcome, row.error.empty() ? "(no error)" : with_url(row.error, url));
    EXPECT_EQ(home.all().size(), arrived + (row.error.empty() ? 1 : 0));
    EXPECT_EQ(outcome.find("s3cr3t"), std::string::npos);
  }
  EXPECT_TRUE(elsewhere.all().empty()) << "a request left for another server";
}

// An address with a user name or password is refused before anything is sent,
// and the message does not repeat the password.
TEST_F(HttpExchangeTest, RefusesAnAddressWithAUserNameOrPassword) {
  SeenLog log;
  auto server = tls_server();
  server->Post("/svc", [&](const httplib::Request& req, httplib::Response& res) {
    log.add(req);
    res.set_content(kEnvelope, kXml);
  });
  ServerThread running(*server);
  const std::string at = "127.0.0.1:" + std::to_string(running.port()) + "/svc";

  struct CredentialCase {
    std::string url;
    std::string error;
  };
  const std::vector<CredentialCase> cases = {
      {"https://agente:s3cr3t@" + at,
       "Invalid URL: \"https://********@" + at + "\" carries a user name or password"},
      {"https://agente@" + at,
       "Invalid URL: \"https://********@" + at + "\" carries a user name or password"},
      {"https://:s3cr3t@" + at,
       "Invalid URL: \"https://********@" + at + "\" carries a user name or password"},
      // Not an address libcurl takes: the message still hides what stands before "@".
      {"https://agente:s3cr3t@127.0.0.1:99999/svc",
       "Invalid URL: \"https://********@127.0.0.1:99999/svc\""},
  };
  for (const CredentialCase& row : cases) {
    SCOPED_TRACE(row.error);
    EXPECT_EQ(failure_of(*client(), row.url), row.error);
    try {
      client()->fetch(row.url);
      ADD_FAILURE() << "fetched";
    } catch (const ESOAPHTTPException& error) {
      EXPECT_EQ(error.what(), row.error);
    }
  }
  EXPECT_TRUE(log.all().empty()) << "a request reached the server";
}

TEST(AddressCheckTest, TellsCredentialsAndPlainHttpAwayFromTheLoopback) {
  struct AddressCase {
    const char* url;
    bool credentials;
    bool in_clear;
  };
  const AddressCase cases[] = {
      {"https://farmacia.example/svc", false, false},
      {"http://farmacia.example/svc", false, true},
      {"HTTP://Farmacia.Example:8080/svc", false, true},
      {"http://192.0.2.10:9443/svc", false, true},
      {"http://127.0.0.1:8080/svc", false, false},
      {"http://127.1.2.3/svc", false, false},
      {"http://localhost:8080/svc", false, false},
      {"http://LOCALHOST/svc", false, false},
      {"http://[::1]:8080/svc", false, false},
      {"http://127.0.0.1.example/svc", false, true},
      {"https://u:p@farmacia.example/svc", true, false},
      {"http://u@127.0.0.1/svc", true, false},
      {"https://u:p@farmacia.example:99999/svc", true, false},
      {"not an address", false, false},
  };
  for (const AddressCase& row : cases) {
    EXPECT_EQ(has_credentials(row.url), row.credentials) << row.url;
    EXPECT_EQ(sent_in_clear(row.url), row.in_clear) << row.url;
  }
}

// --- Cookies ---

TEST_F(HttpExchangeTest, CookiesLastForOneCallOnly) {
  SeenLog log;
  auto server = tls_server();
  server->Post("/phase", [&](const httplib::Request& req, httplib::Response& res) {
    log.add(req);
    res.set_header("Set-Cookie", "JSESSIONID=phase1; Path=/");
    res.set_content(kEnvelope, kXml);
  });
  server->Post("/login", [&](const httplib::Request& req, httplib::Response& res) {
    log.add(req);
    res.set_header("Set-Cookie", "route=r7; Path=/");
    res.set_redirect("/after", 302);
  });
  server->Get("/after", [&](const httplib::Request& req, httplib::Response& res) {
    log.add(req);
    res.set_content(kEnvelope, kXml);
  });
  ServerThread running(*server);

  auto phase1 = client();
  ASSERT_EQ(failure_of(*phase1, https(running.port(), "/phase")), "(no error)");
  ASSERT_EQ(failure_of(*phase1, https(running.port(), "/phase")), "(no error)");
  auto phase2 = client();
  ASSERT_EQ(failure_of(*phase2, https(running.port(), "/phase")), "(no error)");
  auto phase3 = client();
  ASSERT_EQ(failure_of(*phase3, https(running.port(), "/login")), "(no error)");

  const std::vector<Seen> seen = log.all();
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_FALSE(seen[0].has("Cookie")) << seen[0].header("Cookie");
  EXPECT_FALSE(seen[1].has("Cookie")) << "second call of one object: " << seen[1].header("Cookie");
  EXPECT_FALSE(seen[2].has("Cookie")) << "a new object: " << seen[2].header("Cookie");
  EXPECT_FALSE(seen[3].has("Cookie")) << seen[3].header("Cookie");
  EXPECT_EQ(seen[4].path, "/after");
  EXPECT_EQ(seen[4].header("Cookie"), "route=r7");
}

// --- Certificates ---

TEST_F(HttpExchangeTest, RefusesABadCertificateBeforeSendingAnything) {
  struct CertCase {
    const char* name;
    std::function<ServerIdentity()> identity;
    bool trust_test_ca;
  };
  const std::vector<CertCase> cases = {
      {"expired", [] { return pki_->issue("IP:127.0.0.1", -10, -1); }, true},
      {"self-signed", [] { return TestPki::self_signed(); }, true},
      {"issued for another host", [] { return pki_->issue("DNS:other.example"); }, true},
      {"from a CA outside the system store", [] { return pki_->issue("IP:127.0.0.1"); }, false},
  };
  for (const CertCase& row : cases) {
    SCOPED_TRACE(row.name);
    const ServerIdentity id = row.identity();
    SeenLog log;
    auto server = tls_server(id);
    server->Post("/svc", [&](const httplib::Request& req, httplib::Response& res) {
      log.add(req);
      res.set_content(kEnvelope, kXml);
    });
    ServerThread running(*server);

    auto exchange = client();
    if (!row.trust_test_ca) exchange = std::make_unique<HttpExchange>();
    EXPECT_EQ(failure_of(*exchange, https(running.port(), "/svc")),
              "Server Certificate not accepted");
    EXPECT_TRUE(log.all().empty()) << "a request reached the server";
  }
}

// --- The request on the wire ---

TEST_F(HttpExchangeTest, SendsExactlyTheRequestFields) {
  struct RequestCase {
    const char* name;
    std::string soap_action;
    std::string body;
    std::string soap_action_field;
  };
  const std::vector<RequestCase> cases = {
      {"empty action", "", kRequest, "\"\""},
      {"named action", "urn:executarSolicitacao", kRequest, "urn:executarSolicitacao"},
      {"large body", "", std::string(3 * 1024 * 1024, 'x'), "\"\""},
  };
  RawServer server([](RawConnection& connection) {
    if (connection.read_request().empty()) return;
    connection.send(http_reply("HTTP/1.1 200 OK", kXml, kEnvelope));
  });
  const std::string path = "/farmaciapopular-autorizador/services/ServicoSolicitacaoWS?x=1";

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const RequestCase& row = cases[i];
    SCOPED_TRACE(row.name);
    auto exchange = client();
    try {
      exchange->exchange(http(server.port(), path), row.soap_action, row.body);
    } catch (const std::exception& error) {
      ADD_FAILURE() << "unexpected error: " << error.what();
    }
    const std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), i + 1);
    const RawRequest sent = parse_raw(requests.back());
    EXPECT_EQ(sent.request_line, "POST " + path + " HTTP/1.1");
    const std::map<std::string, std::string> expected = {
        {"host", "127.0.0.1:" + std::to_string(server.port())},
        {"user-agent", user_agent()},
        {"accept", "*/*"},
        {"content-type", kXml},
        {"soapaction", row.soap_action_field},
        {"content-length", std::to_string(row.body.size())},
    };
    EXPECT_EQ(sent.fields, expected);
    EXPECT_EQ(sent.field_lines, 6);
    EXPECT_TRUE(sent.body == row.body) << "the body changed on the way";
  }
}

TEST_F(HttpExchangeTest, UserAgentNamesQuenlarAndItsVersion) {
  EXPECT_EQ(user_agent().rfind("Quenlar/", 0), 0u) << user_agent();
  EXPECT_GT(user_agent().size(), 8u);
}

// --- Replies a regular server does not send, and failing transfers ---

struct RawCase {
  const char* name;
  RawServer::Script script;
  std::chrono::milliseconds timeout;
  std::string outcome;  // the error, "{url}" for the address; or the body received
};

TEST_F(HttpExchangeTest, ReadsOrFailsTransfersAtEachStep) {
  const std::string head_1000 =
      "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 1000\r\n\r\n";
  const std::vector<RawCase> cases = {
      {"reason phrase as received",
       [](RawConnection& c) {
         c.read_request();
         c.send("HTTP/1.1 500 Erro Interno do Servidor\r\nContent-Length: 0\r\n\r\n");
       },
       10s, "Erro Interno do Servidor (500) - '{url}'"},
      {"HTTP/1.0 without Content-Length, ending at close",
       [](RawConnection& c) {
         c.read_request();
         c.send("HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n" + kEnvelope);
       },
       10s, kEnvelope},
      {"close in the middle of an announced body",
       [&](RawConnection& c) {
         c.read_request();
         c.send(head_1000 + kEnvelope.substr(0, 40));
       },
       10s, "Error reading data: (18) Transferred a partial file"},
      {"close with no reply", [](RawConnection& c) { c.read_request(); }, 10s,
       "Error receiving data: (52) Server returned nothing (no headers, no data)"},
      {"stall before the status line",
       [](RawConnection& c) {
         c.read_request();
         c.hold();
       },
       500ms, "Error receiving data: (28) Timeout was reached"},
      {"stall inside the header",
       [](RawConnection& c) {
         c.read_request();
         c.send("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n");
         c.hold();
       },
       500ms, "Error receiving data: (28) Timeout was reached"},
      {"stall inside the body",
       [&](RawConnection& c) {
         c.read_request();
         c.send(head_1000 + kEnvelope.substr(0, 40));
         c.hold();
       },
       500ms, "Error reading data: (28) Timeout was reached"},
      {"slow but steady body",
       [](RawConnection& c) {
         c.read_request();
         const std::string body = kEnvelope;
         c.send("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n");
         const std::size_t piece = body.size() / 20 + 1;
         for (std::size_t at = 0; at < body.size(); at += piece) {
           std::this_thread::sleep_for(100ms);
           c.send(body.substr(at, piece));
         }
       },
       1000ms, kEnvelope},
  };

  for (const RawCase& row : cases) {
    SCOPED_TRACE(row.name);
    RawServer server(row.script);
    const std::string url = http(server.port(), "/svc");
    auto exchange = client(row.timeout);
    try {
      const ExchangeReply reply = exchange->exchange(url, "", kRequest);
      EXPECT_EQ(reply.body, row.outcome);
    } catch (const ESOAPHTTPException& error) {
      EXPECT_EQ(error.what(), with_url(row.outcome, url));
    }
  }
}

TEST_F(HttpExchangeTest, StalledReceiverFailsTheSending) {
  // The server never reads, so the body fills the socket buffers and stops.
  RawServer server([](RawConnection& c) { c.hold(); });
  auto exchange = client(300ms);
  EXPECT_EQ(failure_of(*exchange, http(server.port(), "/svc"), std::string(64 << 20, 'x')),
            "Error sending data: (28) Timeout was reached");
}

// --- The whole call's deadline ---

// A server that sends its reply a byte at a time never stalls a step, so only
// the deadline of the whole call ends it; the redirects of a call share it.
TEST_F(HttpExchangeTest, TheWholeCallEndsByItsDeadline) {
  struct DeadlineCase {
    const char* name;
    RawServer::Script script;
    std::chrono::milliseconds deadline;
    std::string outcome;  // the error, or "(no error)"
  };
  const std::string redirect =
      "HTTP/1.1 307 Temporary Redirect\r\nLocation: /next\r\nContent-Length: 8\r\n\r\n";
  // Four requests; each reply takes about 400 ms, all of them about 1.6 s.
  const RawServer::Script four_slow_replies = [&](RawConnection& c) {
    for (int hop = 0; hop < 4; ++hop) {
      if (c.read_request().empty()) return;
      if (hop == 3) {
        c.send(http_reply("HTTP/1.1 200 OK", kXml, kEnvelope));
        return;
      }
      if (!c.send(redirect) || !c.drip("........", 50ms)) return;
    }
  };
  const std::vector<DeadlineCase> cases = {
      {"a body dripped byte by byte",
       [](RawConnection& c) {
         c.read_request();
         if (!c.send(
                 "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 100000\r\n\r\n")) {
           return;
         }
         while (c.drip("x", 20ms)) {
         }
       },
       500ms, "Error reading data: (28) Timeout was reached"},
      {"a header dripped byte by byte",
       [](RawConnection& c) {
         c.read_request();
         if (!c.send("HTTP/1.1 200 OK\r\n")) return;
         while (c.drip("X-Filler: x\r\n", 20ms)) {
         }
       },
       500ms, "Error receiving data: (28) Timeout was reached"},
      {"redirects that together outlast the deadline", four_slow_replies, 1000ms,
       "(28) Timeout was reached"},
      {"the same redirects within the deadline", four_slow_replies, 10s, "(no error)"},
  };
  for (const DeadlineCase& row : cases) {
    SCOPED_TRACE(row.name);
    RawServer server(row.script);
    ClientSettings settings;
    settings.step_timeout = 10s;
    settings.call_deadline = row.deadline;
    HttpExchange exchange(settings);
    const std::string outcome = failure_of(exchange, http(server.port(), "/svc"));
    // Which step the deadline ends depends on when it passes between requests.
    EXPECT_TRUE(outcome.ends_with(row.outcome)) << outcome;
    EXPECT_TRUE(row.outcome == "(no error)" || outcome.starts_with("Error ")) << outcome;
  }
}

// --- Bounded replies ---

// A reply body over the limit fails the call as soon as it crosses it: what
// the call holds (and traces) never exceeds the limit, whatever the server sends.
TEST_F(HttpExchangeTest, ReplyBodiesAreBounded) {
  constexpr std::size_t kLimit = 1 << 20;
  const std::string too_large = "Maximum reply size (1048576 bytes) exceeded";
  const auto endless = [](RawConnection& c, const std::string& head, bool chunked) {
    if (c.read_request().empty() || !c.send(head)) return;
    const std::string piece(60000, 'x');
    const std::string chunk = chunked ? "ea60\r\n" + piece + "\r\n" : piece;
    while (c.send(chunk)) {
    }
  };
  struct BoundCase {
    const char* name;
    RawServer::Script script;
    std::size_t limit;
    std::string outcome;  // the error, or "(no error)"
  };
  const std::vector<BoundCase> cases = {
      {"a body exactly at the limit",
       [&](RawConnection& c) {
         c.read_request();
         c.send(http_reply("HTTP/1.1 200 OK", kXml, std::string(kLimit, 'x')));
       },
       kLimit, "(no error)"},
      {"a body one byte over the limit",
       [&](RawConnection& c) {
         c.read_request();
         c.send(http_reply("HTTP/1.1 200 OK", kXml, std::string(kLimit + 1, 'x')));
       },
       kLimit, too_large},
      {"an announced length over the limit",
       [&](RawConnection& c) {
         endless(c,
                 "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 9000000000\r\n\r\n",
                 false);
       },
       kLimit, too_large},
      {"an endless chunked body",
       [&](RawConnection& c) {
         endless(c,
                 "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nTransfer-Encoding: chunked\r\n\r\n",
                 true);
       },
       kLimit, too_large},
      {"an endless body that ends at close",
       [&](RawConnection& c) {
         endless(c, "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n", false);
       },
       kLimit, too_large},
      {"an endless body of an error status",
       [&](RawConnection& c) {
         endless(c, "HTTP/1.1 500 Internal Server Error\r\nTransfer-Encoding: chunked\r\n\r\n",
                 true);
       },
       kLimit, too_large},
      {"an endless body against the default limit",
       [&](RawConnection& c) {
         endless(c, "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n", false);
       },
       ClientSettings{}.max_reply_bytes, "Maximum reply size (67108864 bytes) exceeded"},
      // libcurl bounds the header itself (300 KB in all).
      {"endless header lines",
       [](RawConnection& c) {
         if (c.read_request().empty() || !c.send("HTTP/1.1 200 OK\r\n")) return;
         const std::string field = "X-Filler: " + std::string(1000, 'x') + "\r\n";
         while (c.send(field)) {
         }
       },
       kLimit, "Error receiving data: (56) Failure when receiving data from the peer"},
  };
  for (const BoundCase& row : cases) {
    SCOPED_TRACE(row.name);
    RawServer server(row.script);
    ClientSettings settings;
    settings.step_timeout = 10s;
    settings.max_reply_bytes = row.limit;
    std::size_t held = 0;
    settings.trace = [&held](const WireMessage& message) {
      if (!message.outgoing) held = std::max(held, message.body.size());
    };
    HttpExchange exchange(settings);
    EXPECT_EQ(failure_of(exchange, http(server.port(), "/svc")), row.outcome);
    EXPECT_LE(held, row.limit);
  }
}

TEST_F(HttpExchangeTest, FailsOnAddressesItCannotReach) {
  struct AddressCase {
    std::string url;
    std::string error;  // a prefix of the message
  };
  const std::vector<AddressCase> cases = {
      {"", "Invalid URL: \"\""},
      {"not an address", "Invalid URL: \"not an address\""},
      {"https://", "Invalid URL: \"https://\""},
      {"https://127.0.0.1:99999/svc", "Invalid URL: \"https://127.0.0.1:99999/svc\""},
      {"ftp://127.0.0.1/svc", "Invalid URL: \"ftp://127.0.0.1/svc\""},
      {"https://quenlar-test.invalid/svc", "Error sending data: ("},
      {http(test::closed_port(), "/svc"), "Error sending data: (7) Couldn't connect to server"},
  };
  for (const AddressCase& row : cases) {
    SCOPED_TRACE(row.url);
    auto exchange = client(5s);
    const std::string message = failure_of(*exchange, row.url);
    EXPECT_EQ(message.substr(0, row.error.size()), row.error) << message;
  }
}

// --- Trace ---

TEST_F(HttpExchangeTest, TracesEveryRequestAndReplyOfACall) {
  RawServer server([](RawConnection& c) {
    if (c.read_request().empty()) return;
    c.send("HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Length: 0\r\n\r\n");
    if (c.read_request().empty()) return;
    c.send(http_reply("HTTP/1.1 200 OK", kXml, kEnvelope));
  });
  std::vector<WireMessage> trace;
  auto exchange = client();
  exchange->set_trace([&](const WireMessage& message) { trace.push_back(message); });
  auto plain = client();

  ASSERT_EQ(failure_of(*exchange, http(server.port(), "/svc")), "(no error)");
  ASSERT_EQ(trace.size(), 4u);
  EXPECT_TRUE(trace[0].outgoing);
  EXPECT_EQ(trace[0].head.rfind("POST /svc HTTP/1.1\r\n", 0), 0u) << trace[0].head;
  EXPECT_NE(trace[0].head.find("\r\nSOAPAction: \"\"\r\n"), std::string::npos) << trace[0].head;
  EXPECT_EQ(trace[0].body, kRequest);
  EXPECT_FALSE(trace[1].outgoing);
  EXPECT_EQ(trace[1].head.rfind("HTTP/1.1 302 Found\r\n", 0), 0u) << trace[1].head;
  EXPECT_EQ(trace[2].head.rfind("GET /next HTTP/1.1\r\n", 0), 0u) << trace[2].head;
  EXPECT_EQ(trace[2].body, "");
  EXPECT_EQ(trace[3].head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << trace[3].head;
  EXPECT_EQ(trace[3].body, kEnvelope);

  // An exchange made without a trace traces nothing.
  ASSERT_EQ(failure_of(*plain, http(server.port(), "/svc")), "(no error)");
  EXPECT_EQ(trace.size(), 4u);
}

// --- Proxy ---

TEST_F(HttpExchangeTest, GoesThroughTheProxyOfTheEnvironmentAndKeepsItsPasswordOutOfTheTrace) {
  RawServer proxy([](RawConnection& c) {
    if (c.read_request().empty()) return;
    c.send(http_reply("HTTP/1.1 200 OK", kXml, kEnvelope));
  });
  setenv("http_proxy", ("http://agente:s3cr3t@127.0.0.1:" + std::to_string(proxy.port())).c_str(),
         1);
  std::vector<WireMessage> trace;
  auto exchange = client();
  exchange->set_trace([&](const WireMessage& message) { trace.push_back(message); });

  const std::string outcome = failure_of(*exchange, "http://quenlar-proxy-test.invalid/svc");
  unsetenv("http_proxy");

  ASSERT_EQ(outcome, "(no error)");
  const std::vector<std::string> requests = proxy.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(parse_raw(requests[0]).request_line,
            "POST http://quenlar-proxy-test.invalid/svc HTTP/1.1");
  EXPECT_EQ(parse_raw(requests[0]).fields.count("proxy-authorization"), 1u);
  ASSERT_FALSE(trace.empty());
  EXPECT_NE(trace[0].head.find("\r\nProxy-Authorization: ********\r\n"), std::string::npos)
      << trace[0].head;
  EXPECT_EQ(trace[0].head.find("Basic"), std::string::npos) << trace[0].head;
}

}  // namespace
}  // namespace quenlar
