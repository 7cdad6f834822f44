#include "sim/http_server.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/sim/raw_client.h"

namespace quenlar::sim {
namespace {

using testing::RawClient;
using testing::status_of;
using namespace std::chrono_literals;

// Limits small enough that a test reaches each of them quickly.
HttpLimits small_limits() {
  HttpLimits limits;
  limits.idle_time = 400ms;
  limits.header_time = 600ms;
  limits.body_time = 600ms;
  limits.max_header_bytes = 8 * 1024;
  limits.max_body_bytes = 64 * 1024;
  limits.max_connections = 200;
  limits.max_connections_per_address = 60;
  limits.threads = 2;
  return limits;
}

std::string post(std::string_view body, std::string_view extra_fields = "") {
  return "POST /x HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n" + std::string(extra_fields) + "\r\n" + std::string(body);
}

std::string chunked(std::size_t total, std::size_t chunk) {
  std::string out = "POST /x HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", chunk);
  for (std::size_t sent = 0; sent < total; sent += chunk) {
    out += size + std::string(chunk, 'a') + "\r\n";
  }
  return out + "0\r\n\r\n";
}

// A chunked request of `chunks` one-byte chunks, each with `extension` after
// its size, and `trailer` after the last chunk.
std::string chunked_with(int chunks, std::string_view extension, std::string_view trailer = "") {
  std::string out = "POST /x HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < chunks; ++i) out += "1" + std::string(extension) + "\r\na\r\n";
  return out + "0\r\n" + std::string(trailer) + "\r\n";
}

// A server answering every request with the size of its body, on a free port.
class HttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override { start(small_limits()); }

  void start(HttpLimits limits) {
    server_ = std::make_unique<HttpServer>(
        [](const HttpRequest& request) {
          if (request.body == "throw") throw std::runtime_error("handler failed");
          if (request.body.starts_with("delay ")) {
            HttpResponse delayed{200, "text/plain", "delayed"};
            delayed.delay = std::chrono::milliseconds(std::stoi(request.body.substr(6)));
            return delayed;
          }
          return HttpResponse{200, "text/plain", "got " + std::to_string(request.body.size())};
        },
        limits, std::nullopt);
    port_ = server_->bind("127.0.0.1", 0);
    thread_ = std::thread([this] { server_->run(); });
    while (!server_->running()) std::this_thread::sleep_for(1ms);
  }

  void TearDown() override {
    server_->stop();
    thread_.join();
  }

  // A plain request on a new connection is answered.
  void expect_served() {
    RawClient client(port_);
    ASSERT_TRUE(client.send(post("hello")));
    const std::string reply = client.read_reply();
    EXPECT_EQ(status_of(reply), 200) << reply;
    EXPECT_NE(reply.find("got 5"), std::string::npos) << reply;
  }

  std::unique_ptr<HttpServer> server_;
  std::thread thread_;
  int port_ = 0;
};

TEST_F(HttpServerTest, AnswersKeptAliveAndPipelinedRequests) {
  RawClient client(port_);
  ASSERT_TRUE(client.send(post("a") + post("bb") + post("")));
  for (const char* expected : {"got 1", "got 2", "got 0"}) {
    const std::string reply = client.read_reply();
    EXPECT_EQ(status_of(reply), 200) << reply;
    EXPECT_NE(reply.find(expected), std::string::npos) << reply;
  }
  ASSERT_TRUE(client.send(post("ccc")));
  EXPECT_NE(client.read_reply().find("got 3"), std::string::npos);
}

// A request of the given version and extra fields.
std::string request(std::string_view version, std::string_view body,
                    std::string_view extra_fields = "") {
  return "POST /x " + std::string(version) +
         "\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
         std::string(extra_fields) + "\r\n" + std::string(body);
}

std::string http10(std::string_view body, std::string_view extra_fields = "") {
  return request("HTTP/1.0", body, extra_fields);
}

// The value of a reply's Connection field; "none" when it has none.
std::string connection_field(std::string_view reply) {
  const std::string_view header = reply.substr(0, reply.find("\r\n\r\n"));
  std::size_t at = header.find("\r\n");
  while (at != std::string_view::npos) {
    const std::size_t next = header.find("\r\n", at + 2);
    const std::string_view line = header.substr(
        at + 2, next == std::string_view::npos ? std::string_view::npos : next - at - 2);
    const auto colon = line.find(':');
    std::string name(line.substr(0, colon));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (colon != std::string_view::npos && name == "connection") {
      return std::string(line.substr(line.find_first_not_of(' ', colon + 1)));
    }
    at = next;
  }
  return "none";
}

// What every kind of client does with its connection, each checked on the
// wire: the replies in order, what their Connection field says, and whether
// the connection then closes or stays open for another request.
TEST_F(HttpServerTest, KeepsOrClosesEachConnectionAsItsClientExpects) {
  server_->stop();
  thread_.join();
  HttpLimits limits = small_limits();
  limits.idle_time = 10s;  // an open connection is not closed while it is checked
  start(limits);

  struct Reply {
    int status;
    std::string body;        // what the body holds; empty for a 100 (Continue)
    std::string connection;  // the Connection field, "none" when absent
  };
  struct Exchange {
    std::string sent;
    std::vector<Reply> replies;
  };
  const struct {
    const char* client;
    std::vector<Exchange> exchanges;
    bool closes;
  } cases[] = {
      {"HTTP/1.0 without Connection", {{http10("a"), {{200, "got 1", "close"}}}}, true},
      {"HTTP/1.0 asking keep-alive, then a last request without it",
       {{http10("a", "Connection: keep-alive\r\n"), {{200, "got 1", "keep-alive"}}},
        {http10("bb", "Connection: keep-alive\r\n"), {{200, "got 2", "keep-alive"}}},
        {http10("ccc"), {{200, "got 3", "close"}}}},
       true},
      {"HTTP/1.0 asking Keep-Alive as old stacks spell it",
       {{http10("a", "Connection: Keep-Alive\r\n"), {{200, "got 1", "keep-alive"}}}},
       false},
      {"HTTP/1.0 asking keep-alive, pipelined",
       {{http10("a", "Connection: keep-alive\r\n") + http10("bb", "Connection: keep-alive\r\n"),
         {{200, "got 1", "keep-alive"}, {200, "got 2", "keep-alive"}}}},
       false},
      {"HTTP/1.0 asking close",
       {{http10("a", "Connection: close\r\n"), {{200, "got 1", "close"}}}},
       true},
      {"HTTP/1.1 without Connection",
       {{post("a"), {{200, "got 1", "none"}}}, {post("bb"), {{200, "got 2", "none"}}}},
       false},
      {"HTTP/1.1 asking close",
       {{post("a", "Connection: close\r\n"), {{200, "got 1", "close"}}}},
       true},
      {"HTTP/1.1 pipelined",
       {{post("a") + post("bb") + post(""),
         {{200, "got 1", "none"}, {200, "got 2", "none"}, {200, "got 0", "none"}}}},
       false},
      {"HTTP/1.1 pipelined, the last asking close",
       {{post("a") + post("bb") + post("ccc", "Connection: close\r\n"),
         {{200, "got 1", "none"}, {200, "got 2", "none"}, {200, "got 3", "close"}}}},
       true},
      // What comes after a request that asked close is read and dropped, so
      // that the reply is not lost to a reset.
      {"HTTP/1.1 asking close with more requests behind it",
       {{post("a", "Connection: close\r\n") + post("bb") + post(std::string(100000, 'c')),
         {{200, "got 1", "close"}}}},
       true},
      {"HTTP/1.1 waiting for 100 (Continue)",
       {{"POST /x HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n",
         {{100, "", "none"}}},
        {"abcd", {{200, "got 4", "none"}}}},
       false},
      {"HTTP/1.0 sending Expect: 100-continue and its body at once",
       {{http10("abcd", "Expect: 100-continue\r\n"), {{200, "got 4", "close"}}}},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.client);
    RawClient client(port_);
    for (const Exchange& exchange : c.exchanges) {
      ASSERT_TRUE(client.send(exchange.sent));
      for (const Reply& expected : exchange.replies) {
        const std::string reply = client.read_reply(5s);
        EXPECT_EQ(status_of(reply), expected.status) << reply;
        EXPECT_EQ(reply.substr(0, 9), "HTTP/1.1 ") << reply;
        if (!expected.body.empty()) {
          EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4), expected.body) << reply;
        }
        EXPECT_EQ(connection_field(reply), expected.connection) << reply;
      }
    }
    if (c.closes) {
      EXPECT_TRUE(client.closed_within(5s));
    } else {
      // Still open: one more request on it is answered.
      ASSERT_TRUE(client.send(post("zz")));
      EXPECT_NE(client.read_reply(5s).find("got 2"), std::string::npos);
    }
  }
}

TEST_F(HttpServerTest, SendsContinueBeforeABodyThatWaitsForIt) {
  RawClient client(port_);
  ASSERT_TRUE(client.send(
      "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n"));
  EXPECT_EQ(status_of(client.read_reply()), 100);
  ASSERT_TRUE(client.send("abcd"));
  EXPECT_NE(client.read_reply().find("got 4"), std::string::npos);
}

// Each request the server must not read whole gets a refusal, costs a bounded
// amount of memory, and leaves the server serving others.
TEST_F(HttpServerTest, RefusesRequestsPastTheirBounds) {
  std::string many_lines = "POST /x HTTP/1.1\r\nHost: h\r\n";
  for (int i = 0; i < 20000; ++i) many_lines += "X-Line: value\r\n";
  const struct {
    const char* what;
    std::string request;
    int status;
  } cases[] = {
      // Header lines
      {"many header lines", many_lines + "\r\n", 431},
      {"one long header line",
       "GET /x HTTP/1.1\r\nHost: h\r\nX-Long: " + std::string(20000, 'a') + "\r\n\r\n", 431},
      {"a long target", "GET /" + std::string(20000, 'a') + " HTTP/1.1\r\nHost: h\r\n\r\n", 431},
      {"no request line", "HELLO\r\n\r\n", 400},
      {"a line without end", "GET /x HTTP/1.1\r\nHost: h\r\nX: " + std::string(9000, 'b'), 431},
      // Bodies
      {"a length past the cap", "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 1000000\r\n\r\n",
       413},
      {"chunks past the cap", chunked(1 << 20, 4096), 413},
      {"many small chunks past the cap", chunked(70000, 7), 413},
      {"a compressed body", post("\x1f\x8b", "Content-Encoding: gzip\r\n"), 415},
      {"a compressed transfer",
       "POST /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 415},
      {"an unknown expectation", post("a", "Expect: everything\r\n"), 417},
      {"two lengths", post("a", "Content-Length: 2\r\n"), 400},
      {"a bad chunk size",
       "POST /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
      // Chunk and trailer lines count with the header lines
      {"one endless chunk extension", chunked_with(1, ";x=" + std::string(4 << 20, 'e')), 431},
      {"many chunk extensions", chunked_with(2000, ";x=" + std::string(100, 'e')), 431},
      {"one long trailer line", chunked_with(1, "", "X-T: " + std::string(12000, 't') + "\r\n"),
       431},
      {"many trailer lines",
       chunked_with(1, "",
                    [] {
                      std::string lines;
                      for (int i = 0; i < 1000; ++i) lines += "X-Trailer: value\r\n";
                      return lines;
                    }()),
       431},
  };
  // What stays within the bounds is read whole.
  for (const std::string& request :
       {chunked_with(3, ";name=value;other"), chunked_with(2, "", "X-Trailer: value\r\n")}) {
    const auto read = read_http_request(request, small_limits());
    ASSERT_TRUE(std::holds_alternative<HttpRequest>(read)) << request;
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(std::get<int>(read_http_request(c.request, small_limits())), c.status);
    RawClient client(port_);
    std::thread sender([&] { client.send(c.request); });
    const std::string reply = client.read_reply();
    sender.join();
    EXPECT_EQ(status_of(reply), c.status) << reply.substr(0, 200);
    EXPECT_NE(reply.find("Connection: close"), std::string::npos);
    expect_served();
  }
}

TEST_F(HttpServerTest, RefusesHostFieldsThatAreNoHostAndPort) {
  const struct {
    std::string fields;
    int status;
  } cases[] = {
      {"Host: 127.0.0.1:8080\r\n", 200},
      {"Host: kit.example.org\r\n", 200},
      {"Host: [::1]:8080\r\n", 200},
      {"Host: [::1]\r\n", 200},
      {"Host: a b\r\n", 400},
      {"Host: host:99999\r\n", 400},
      {"Host: host:\r\n", 400},
      {"Host: host:80:80\r\n", 400},
      {"Host: [::1\r\n", 400},
      {"Host: ::1\r\n", 400},
      {"Host: [no-address]:80\r\n", 400},
      {"Host: evil\"><x\r\n", 400},
      {"Host: user@host\r\n", 400},
      {"Host: \r\n", 400},
      {"Host: a\r\nHost: b\r\n", 400},
      {"", 400},  // HTTP/1.1 without Host
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields);
    RawClient client(port_);
    ASSERT_TRUE(client.send("GET /x HTTP/1.1\r\n" + c.fields + "\r\n"));
    EXPECT_EQ(status_of(client.read_reply()), c.status);
  }
  RawClient old(port_);
  ASSERT_TRUE(old.send("GET /x HTTP/1.0\r\n\r\n"));
  EXPECT_EQ(status_of(old.read_reply()), 200);
}

TEST_F(HttpServerTest, AnswersAFailingHandlerWith500AndGoesOn) {
  RawClient client(port_);
  ASSERT_TRUE(client.send(post("throw")));
  EXPECT_EQ(status_of(client.read_reply()), 500);
  expect_served();
}

// Clients that dribble header bytes or never write hold no thread: a plain
// request is answered among them, and each of them is closed in its time.
TEST_F(HttpServerTest, ServesOthersAmongSlowAndIdleClientsAndClosesThem) {
  std::vector<std::unique_ptr<RawClient>> slow;
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 8; ++i) {
    slow.push_back(std::make_unique<RawClient>(port_));
    ASSERT_TRUE(slow.back()->send("P"));
  }
  for (int i = 0; i < 40; ++i) idle.push_back(std::make_unique<RawClient>(port_));
  // Each slow client goes on sending a byte now and then, under every read timeout.
  std::atomic<bool> sending{true};
  std::thread dribbler([&] {
    const std::string_view header = "OST /x HTTP/1.1\r\nHost: h\r\nX-Slow: ";
    for (std::size_t i = 0; sending; ++i) {
      for (auto& client : slow) client->send(header.substr(std::min(i, header.size() - 1), 1));
      std::this_thread::sleep_for(100ms);
    }
  });
  expect_served();
  for (auto& client : slow) EXPECT_TRUE(client->closed_within(5s));
  for (auto& client : idle) EXPECT_TRUE(client->closed_within(5s));
  sending = false;
  dribbler.join();
  expect_served();
}

TEST_F(HttpServerTest, ClosesABodyThatComesTooSlowly) {
  RawClient client(port_);
  ASSERT_TRUE(client.send("POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 100\r\n\r\nab"));
  EXPECT_TRUE(client.closed_within(5s));
  expect_served();
}

TEST_F(HttpServerTest, CapsTheConnectionsOfOneAddress) {
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < 60; ++i) held.push_back(std::make_unique<RawClient>(port_));
  // The server takes the connections in turn; the one past the cap is closed.
  while (server_->connections() < 60) std::this_thread::sleep_for(1ms);
  RawClient over(port_);
  EXPECT_TRUE(over.closed_within(5s));
  held.clear();
  while (server_->connections() > 0) std::this_thread::sleep_for(1ms);
  expect_served();
}

// A delayed reply whose client has gone gives up the connection's place at
// once, so clients that time out under a long delay cannot fill the cap.
TEST_F(HttpServerTest, ADelayedReplyGivesUpItsPlaceWhenItsClientGoes) {
  {
    std::vector<std::unique_ptr<RawClient>> gone;
    for (int i = 0; i < 60; ++i) {
      gone.push_back(std::make_unique<RawClient>(port_));
      ASSERT_TRUE(gone.back()->send(post("delay 60000")));
    }
    while (server_->connections() < 60) std::this_thread::sleep_for(1ms);
  }
  // Every one of them closed by its client: the places come back within the
  // wait, not after the delay.
  for (int i = 0; i < 5000 && server_->connections() > 0; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(server_->connections(), 0u);
  expect_served();
}

// A client that stays gets its delayed reply, and what it sent meanwhile is
// its next request.
TEST_F(HttpServerTest, ADelayedReplyKeepsWhatItsClientSendsMeanwhile) {
  RawClient client(port_);
  ASSERT_TRUE(client.send(post("delay 300")));
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(client.send(post("abc")));
  EXPECT_NE(client.read_reply().find("delayed"), std::string::npos);
  EXPECT_NE(client.read_reply().find("got 3"), std::string::npos);
}

// A port another server holds is named with the system's reason.
TEST_F(HttpServerTest, SaysWhyItCannotBind) {
  HttpServer second([](const HttpRequest&) { return HttpResponse{}; }, small_limits(),
                    std::nullopt);
  try {
    second.bind("127.0.0.1", port_);
    FAIL() << "bound a port in use";
  } catch (const std::runtime_error& e) {
    const std::string message = e.what();
    EXPECT_TRUE(message.starts_with("cannot bind 127.0.0.1:" + std::to_string(port_) + ": "))
        << message;
    EXPECT_NE(message.find("another program, or another quenlar-homolog, serves there"),
              std::string::npos)
        << message;
  }
}

}  // namespace
}  // namespace quenlar::sim
