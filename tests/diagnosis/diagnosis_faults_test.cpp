// The table of faults: each row starts its own server on 127.0.0.1 (or none),
// runs the whole diagnosis and names the layer and the cause it must give.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "diagnosis/diagnosis.h"
#include "diagnosis/diagnosis_text.h"
#include "station/program_folder.h"
#include "store/saved_fields.h"
#include "tests/http/test_pki.h"
#include "tests/http/test_servers.h"

namespace quenlar::diagnosis {
namespace {

namespace fs = std::filesystem;
using test::RawConnection;
using test::RawServer;
using test::ServerIdentity;
using test::ServerThread;
using test::TestPki;

constexpr const char* kPath = "/farmaciapopular-autorizador/services/ServicoSolicitacaoWS";

fs::path path_of(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

// A service description of port_type with operations, whose port sends the calls to address.
std::string description(const std::string& address,
                        const std::string& port_type = "ServicoSolicitacaoWS",
                        const std::vector<std::string>& operations = {
                            "executarSolicitacao", "confirmarAutorizacao", "confirmarRecebimento",
                            "pesquisarAutorizacoes", "executarEstorno"}) {
  std::string ops;
  for (const std::string& op : operations) ops += "<wsdl:operation name=\"" + op + "\"/>";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<wsdl:definitions xmlns:wsdl=\"http://schemas.xmlsoap.org/wsdl/\" "
         "xmlns:wsdlsoap=\"http://schemas.xmlsoap.org/wsdl/soap/\" "
         "targetNamespace=\"http://service.farmaciapopular.saude.gov.br\">"
         "<wsdl:portType name=\"" +
         port_type + "\">" + ops +
         "</wsdl:portType>"
         "<wsdl:service name=\"" +
         port_type + "Service\"><wsdl:port name=\"" + port_type +
         "\" binding=\"x\"><wsdlsoap:address location=\"" + address +
         "\"/></wsdl:port></wsdl:service></wsdl:definitions>";
}

// An HTTP date n seconds from now.
std::string http_date(long offset) {
  const std::time_t at = std::time(nullptr) + offset;
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", std::gmtime(&at));
  return text;
}

// Sets an environment variable for as long as the object lives.
class EnvVar {
 public:
  EnvVar(std::string name, const std::string& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    ::setenv(name_.c_str(), value.c_str(), 1);
  }
  ~EnvVar() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// How a TLS test server sets up its context.
struct TlsSetup {
  const ServerIdentity* identity = nullptr;
  int max_version = 0;  // 0: OpenSSL's own
  int extra_chain = 0;  // copies of the certificate sent after it
};

// A cpp-httplib server (plain or TLS) on a free port of 127.0.0.1, serving
// the handler at every path, until the object goes.
class TestServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&, int port)>;

  explicit TestServer(Handler handler, std::optional<TlsSetup> tls = std::nullopt) {
    if (tls) {
      server_ = std::make_unique<httplib::SSLServer>([tls](SSL_CTX& ctx) {
        SSL_CTX_use_certificate(&ctx, tls->identity->cert.get());
        SSL_CTX_use_PrivateKey(&ctx, tls->identity->key.get());
        for (int i = 0; i < tls->extra_chain; ++i) {
          SSL_CTX_add_extra_chain_cert(&ctx, X509_dup(tls->identity->cert.get()));
        }
        if (tls->max_version != 0) {
          SSL_CTX_set_security_level(&ctx, 0);
          SSL_CTX_set_cipher_list(&ctx, "DEFAULT:@SECLEVEL=0");
          SSL_CTX_set_min_proto_version(&ctx, TLS1_VERSION);
          SSL_CTX_set_max_proto_version(&ctx, tls->max_version);
        }
        return true;
      });
    } else {
      server_ = std::make_unique<httplib::Server>();
    }
    server_->Get(".*",
                 [this, handler](const httplib::Request& request, httplib::Response& response) {
                   handler(request, response, thread_->port());
                 });
    server_->Post(
        ".*", [](const httplib::Request&, httplib::Response& response) { response.status = 500; });
    thread_ = std::make_unique<ServerThread>(*server_);
  }

  int port() const { return thread_->port(); }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::unique_ptr<ServerThread> thread_;
};

// Answers every GET with the description naming the server's own address.
TestServer::Handler own_description(const std::string& scheme) {
  return [scheme](const httplib::Request&, httplib::Response& response, int port) {
    response.set_content(description(scheme + "://127.0.0.1:" + std::to_string(port) + kPath),
                         "text/xml; charset=utf-8");
  };
}

std::string address(const std::string& scheme, int port) {
  return scheme + "://127.0.0.1:" + std::to_string(port) + kPath;
}

// What a row starts and sets; everything in it is stopped when the row ends.
struct RowRun {
  DiagnosisSettings settings;
  std::vector<std::shared_ptr<void>> held;
  template <class T>
  T& hold(std::shared_ptr<T> thing) {
    held.push_back(thing);
    return *thing;
  }
};

struct FaultRow {
  const char* name;
  std::function<void(RowRun&)> setup;
  LayerId layer;
  LayerStatus status;
  Cause cause;
};

class DiagnosisFaults : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { pki_ = new TestPki(); }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }

  void SetUp() override {
    folder_ =
        fs::temp_directory_path() / ("quenlar-diagnosis-" + std::to_string(std::random_device()()));
    fs::create_directories(folder_);
    config_ = std::make_unique<EnvVar>("XDG_CONFIG_HOME", (folder_ / "config").string());
    // No proxy of the machine's own reaches the rows.
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"}) {
      ::unsetenv(name);
    }
  }
  void TearDown() override {
    config_.reset();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // A program folder of the row's own, with a copy of the station tool.
  std::string program_folder(bool with_tool = true) {
    const fs::path dir = folder_ / ("bin-" + std::to_string(folders_++));
    fs::create_directories(dir);
    if (with_tool) {
      const char* bin = std::getenv("QUENLAR_BIN_DIR");
      const std::string tool = executable_file("gbasmsb");
      fs::copy_file(fs::path(bin != nullptr ? bin : ".") / tool, dir / tool);
    }
    return dir.string() + "/";
  }

  void run_rows(const std::vector<FaultRow>& rows) {
    for (const FaultRow& row : rows) {
      SCOPED_TRACE(row.name);
      RowRun run;
      run.settings.max_time = std::chrono::seconds(2);
      run.settings.ca_file = pki_->ca_file();
      run.settings.program_folder = program_folder();
      row.setup(run);
      const auto started = std::chrono::steady_clock::now();
      const std::vector<LayerResult> results = run_diagnosis(run.settings);
      const auto took = std::chrono::steady_clock::now() - started;
      const std::string text = diagnosis_text(diagnosed_address(run.settings), results);
      ASSERT_EQ(results.size(), layer_names().size());
      const LayerResult& found = results[static_cast<std::size_t>(row.layer)];
      EXPECT_EQ(found.layer, row.layer);
      EXPECT_EQ(status_code(found.status), status_code(row.status)) << text;
      EXPECT_EQ(cause_code(found.cause), cause_code(row.cause)) << text;
      if (row.cause != Cause::None) {
        EXPECT_EQ(found.hint, cause_hint(row.cause));
      }
      // Nothing a server sent steers the terminal, and the whole stays within twice --max-time.
      EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
      EXPECT_LT(took, 2 * run.settings.max_time + std::chrono::seconds(1)) << text;
    }
  }

  static TestPki* pki_;
  fs::path folder_;
  int folders_ = 0;
  std::unique_ptr<EnvVar> config_;
};

TestPki* DiagnosisFaults::pki_ = nullptr;

// A TLS server with identity answering its own description.
std::function<void(RowRun&)> tls_row(std::function<ServerIdentity()> identity,
                                     int max_version = 0) {
  return [identity, max_version](RowRun& run) {
    auto id = std::make_shared<ServerIdentity>(identity());
    run.held.push_back(id);
    auto& server = run.hold(
        std::make_shared<TestServer>(own_description("https"), TlsSetup{id.get(), max_version, 0}));
    run.settings.endpoint = address("https", server.port());
  };
}

// A plain HTTP server answering with handler.
std::function<void(RowRun&)> http_row(TestServer::Handler handler) {
  return [handler](RowRun& run) {
    auto& server = run.hold(std::make_shared<TestServer>(handler));
    run.settings.endpoint = address("http", server.port());
  };
}

TEST_F(DiagnosisFaults, NetworkAndServiceRows) {
  TestPki& pki = *pki_;
  const TestPki other;
  run_rows({
      // Names and connections.
      {"a name under .invalid",
       [](RowRun& run) { run.settings.endpoint = std::string("https://quenlar.invalid") + kPath; },
       LayerId::Dns, LayerStatus::Failure, Cause::NameNotFound},
      {"a closed port",
       [](RowRun& run) { run.settings.endpoint = address("https", test::closed_port()); },
       LayerId::Tcp, LayerStatus::Failure, Cause::ConnectionRefused},
      {"a listener that accepts and never answers",
       [](RowRun& run) {
         auto& server = run.hold(std::make_shared<RawServer>([](RawConnection& c) { c.hold(); }));
         run.settings.endpoint = address("https", server.port());
       },
       LayerId::Tls, LayerStatus::Failure, Cause::NoReply},
      // TLS.
      {"a server that speaks TLS 1.0 only",
       tls_row([&pki] { return pki.issue("IP:127.0.0.1"); }, TLS1_VERSION), LayerId::Tls,
       LayerStatus::Failure, Cause::TlsOldProtocol},
      {"an expired certificate", tls_row([&pki] { return pki.issue("IP:127.0.0.1", -30, -1); }),
       LayerId::Tls, LayerStatus::Failure, Cause::TlsExpired},
      {"a certificate not yet valid", tls_row([&pki] { return pki.issue("IP:127.0.0.1", 10, 30); }),
       LayerId::Tls, LayerStatus::Failure, Cause::TlsNotYetValid},
      {"a certificate of another name", tls_row([&pki] { return pki.issue("DNS:outro.example"); }),
       LayerId::Tls, LayerStatus::Failure, Cause::TlsNameMismatch},
      {"a certificate of an unknown authority",
       tls_row([&other] { return other.issue("IP:127.0.0.1"); }), LayerId::Tls,
       LayerStatus::Failure, Cause::TlsUnknownCa},
      {"a self-signed certificate", tls_row([] { return TestPki::self_signed(); }), LayerId::Tls,
       LayerStatus::Failure, Cause::TlsSelfSigned},
      {"a good certificate", tls_row([&pki] { return pki.issue("IP:127.0.0.1"); }), LayerId::Tls,
       LayerStatus::Ok, Cause::None},
      // The description.
      {"an HTML page on ?wsdl",
       http_row([](const httplib::Request&, httplib::Response& response, int) {
         response.set_content(
             "<!DOCTYPE html><html><head><title>Acesso bloqueado \x1b[31m pelo proxy</title>"
             "</head><body>Login</body></html>",
             "text/html");
       }),
       LayerId::Http, LayerStatus::Failure, Cause::NotAService},
      {"a 503", http_row([](const httplib::Request&, httplib::Response& response, int) {
         response.status = 503;
         response.set_content("indisponível", "text/plain");
       }),
       LayerId::Http, LayerStatus::Failure, Cause::HttpStatus},
      {"a description of another service",
       http_row([](const httplib::Request&, httplib::Response& response, int port) {
         response.set_content(
             description(address("http", port), "OutroServico", {"consultarSaldo", "emitirBoleto"}),
             "text/xml");
       }),
       LayerId::Service, LayerStatus::Failure, Cause::WrongService},
      {"a description naming another address",
       http_row([](const httplib::Request&, httplib::Response& response, int) {
         response.set_content(description("https://outro.example/servico"), "text/xml");
       }),
       LayerId::Service, LayerStatus::Warning, Cause::AddressMismatch},
      {"a description naming the address in use", http_row(own_description("http")),
       LayerId::Service, LayerStatus::Ok, Cause::None},
      // The clock.
      {"a server Date three hours off",
       http_row([](const httplib::Request&, httplib::Response& response, int port) {
         response.set_header("Date", http_date(3 * 3600));
         response.set_content(description(address("http", port)), "text/xml");
       }),
       LayerId::Clock, LayerStatus::Failure, Cause::ClockSkew},
      {"a server Date five minutes off",
       http_row([](const httplib::Request&, httplib::Response& response, int port) {
         response.set_header("Date", http_date(-300));
         response.set_content(description(address("http", port)), "text/xml");
       }),
       LayerId::Clock, LayerStatus::Warning, Cause::ClockSkew},
      {"a server Date that cannot be read",
       http_row([](const httplib::Request&, httplib::Response& response, int port) {
         response.set_header("Date", "ontem \x1b[2J à tarde");
         response.set_content(description(address("http", port)), "text/xml");
       }),
       LayerId::Clock, LayerStatus::Ok, Cause::None},
  });
}

// A proxy on loopback that answers every CONNECT with status_line.
std::function<void(RowRun&)> proxy_row(std::string status_line) {
  return [status_line](RowRun& run) {
    auto& proxy = run.hold(std::make_shared<RawServer>([status_line](RawConnection& c) {
      if (c.read_request().empty()) return;
      c.send("HTTP/1.1 " + status_line +
             "\r\nProxy-Authenticate: Basic realm=\"rede\"\r\nContent-Length: 0\r\n\r\n");
    }));
    run.hold(std::make_shared<EnvVar>("https_proxy",
                                      "http://127.0.0.1:" + std::to_string(proxy.port())));
    run.settings.endpoint = std::string("https://servico.quenlar.example") + kPath;
  };
}

// Windows takes the proxy from its own settings, not from the environment.
TEST_F(DiagnosisFaults, ProxyRows) {
  run_rows({
      {"a proxy that wants a login", proxy_row("407 Proxy Authentication Required"), LayerId::Tcp,
       LayerStatus::Failure, Cause::ProxyAuthRequired},
      {"a proxy that refuses CONNECT", proxy_row("403 Forbidden"), LayerId::Tcp,
       LayerStatus::Failure, Cause::ProxyRefused},
  });
}

TEST_F(DiagnosisFaults, StationToolMissing) {
  run_rows({
      {"the station tool missing",
       [this](RowRun& run) {
         run.settings.program_folder = program_folder(false);
         run.settings.endpoint = std::string("https://quenlar.invalid") + kPath;
       },
       LayerId::Station, LayerStatus::Failure, Cause::ToolMissing},
      {"the station tool there",
       [](RowRun& run) { run.settings.endpoint = std::string("https://quenlar.invalid") + kPath; },
       LayerId::Station, LayerStatus::Ok, Cause::None},
  });
}

// The hanging tool is a shell script.
TEST_F(DiagnosisFaults, StationToolHanging) {
  run_rows({
      {"the station tool hanging",
       [this](RowRun& run) {
         run.settings.program_folder = program_folder(false);
         const fs::path tool = fs::path(run.settings.program_folder) / "gbasmsb";
         std::ofstream(tool) << "#!/bin/sh\nexec sleep 30\n";
         fs::permissions(tool, fs::perms::owner_all);
         run.settings.endpoint = std::string("https://quenlar.invalid") + kPath;
       },
       LayerId::Station, LayerStatus::Failure, Cause::ToolTimeout},
  });
}

// The saved file, written by hand as a user may.
void write_ini(const std::string& folder, const std::string& cnpj, const std::string& cpf) {
  std::ofstream(path_of(folder + "Quenlar.ini"))
      << "[DadosSolicitacao]\r\nCNPJ=" << cnpj << "\r\nLoginFarmacia=farmacia.demo\r\n"
      << "SenhaFarmacia=demo-farmacia\r\nLoginVendedor=" << cpf
      << "\r\nSenhaVendedor=demo-vendedor\r\n";
}

TEST_F(DiagnosisFaults, SavedFieldsRows) {
  const auto offline = [](RowRun& run) {
    run.settings.endpoint = std::string("https://quenlar.invalid") + kPath;
  };
  run_rows({
      {"a CNPJ with a wrong check digit",
       [&](RowRun& run) {
         offline(run);
         write_ini(run.settings.program_folder, "11.222.333/0001-80", "123.456.789-09");
       },
       LayerId::SavedFields, LayerStatus::Warning, Cause::CnpjCheckDigit},
      {"a CPF with a wrong check digit",
       [&](RowRun& run) {
         offline(run);
         write_ini(run.settings.program_folder, "11.222.333/0001-81", "123.456.789-00");
       },
       LayerId::SavedFields, LayerStatus::Warning, Cause::CpfCheckDigit},
      {"a whole file",
       [&](RowRun& run) {
         offline(run);
         write_ini(run.settings.program_folder, "11.222.333/0001-81", "123.456.789-09");
       },
       LayerId::SavedFields, LayerStatus::Ok, Cause::None},
      {"no file", offline, LayerId::SavedFields, LayerStatus::Warning, Cause::SavedFieldsMissing},
  });
}

// Another user's key: the password was saved under one configuration folder
// and is read under another.
TEST_F(DiagnosisFaults, PasswordOfAnotherUser) {
  run_rows({
      {"Quenlar.ini with a password from another user",
       [this](RowRun& run) {
         run.settings.endpoint = std::string("https://quenlar.invalid") + kPath;
         {
           const EnvVar other("XDG_CONFIG_HOME", (folder_ / "other-user").string());
           write_saved_fields(run.settings.program_folder + "Quenlar.ini",
                              {"11.222.333/0001-81", "farmacia.demo", "demo-farmacia",
                               "123.456.789-09", "demo-vendedor"});
         }
       },
       LayerId::SavedFields, LayerStatus::Failure, Cause::PasswordOtherUser},
  });
}

// Bad input from a server: each gives a bounded, readable line.
TEST_F(DiagnosisFaults, HostileServersGiveBoundedLines) {
  TestPki& pki = *pki_;
  struct Hostile {
    const char* name;
    std::function<void(RowRun&)> setup;
    LayerId layer;
  };
  const std::vector<Hostile> rows = {
      {"a chain of 50 certificates",
       [&pki](RowRun& run) {
         auto id = std::make_shared<ServerIdentity>(pki.issue("IP:127.0.0.1"));
         run.held.push_back(id);
         auto& server = run.hold(
             std::make_shared<TestServer>(own_description("https"), TlsSetup{id.get(), 0, 49}));
         run.settings.endpoint = address("https", server.port());
       },
       LayerId::Tls},
      {"a certificate with a 10 KB subject",
       [](RowRun& run) {
         auto id = std::make_shared<ServerIdentity>(TestPki::self_signed());
         X509_NAME* name = X509_get_subject_name(id->cert.get());
         const std::string unit = "\x1b[31m" + std::string(40, 'x');
         for (int i = 0; i < 220; ++i) {
           X509_NAME_add_entry_by_txt(name, "OU", MBSTRING_ASC,
                                      reinterpret_cast<const unsigned char*>(unit.c_str()), -1, -1,
                                      0);
         }
         X509_sign(id->cert.get(), id->key.get(), EVP_sha256());
         run.held.push_back(id);
         auto& server = run.hold(
             std::make_shared<TestServer>(own_description("https"), TlsSetup{id.get(), 0, 0}));
         run.settings.endpoint = address("https", server.port());
       },
       LayerId::Tls},
      {"an HTML title of 1 MB",
       http_row([](const httplib::Request&, httplib::Response& response, int) {
         std::string title;
         for (int i = 0; i < 1024 * 1024 / 8; ++i) title += "\x1b]0;xy\a";
         response.set_content("<html><title>" + title + "</title></html>", "text/html");
       }),
       LayerId::Http},
      {"a Date that cannot be read",
       http_row([](const httplib::Request&, httplib::Response& response, int port) {
         response.set_header("Date", std::string(900, '\x7f') + "\x1b[2J");
         response.set_content(description(address("http", port)), "text/xml");
       }),
       LayerId::Clock},
  };
  for (const Hostile& row : rows) {
    SCOPED_TRACE(row.name);
    RowRun run;
    run.settings.max_time = std::chrono::seconds(2);
    run.settings.ca_file = pki.ca_file();
    run.settings.program_folder = program_folder();
    row.setup(run);
    const std::vector<LayerResult> results = run_diagnosis(run.settings);
    const LayerResult& found = results[static_cast<std::size_t>(row.layer)];
    const std::vector<std::string> lines = result_lines(found);
    ASSERT_FALSE(lines.empty());
    EXPECT_LT(lines.front().size(), 2000u) << lines.front();
    for (const char c : lines.front()) {
      EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << lines.front();
    }
    EXPECT_LE(found.evidence.certificates.size(), 10u);
    for (const CertificateFacts& cert : found.evidence.certificates) {
      EXPECT_LT(cert.subject.size(), 400u);
    }
  }
}

}  // namespace
}  // namespace quenlar::diagnosis
