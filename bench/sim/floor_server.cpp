// The floors the kit is measured against, as servers of their own, for load
// tools outside this process (bench/sim/versus_wiremock.py):
//   floor_server files DIR    writes DIR/request.xml, the phase-1 request the
//                             load posts, and DIR/reply.xml, the kit's reply to it
//   floor_server bare REPLY [PORT]   the kit's HTTP server answering every
//                             request with the reply in the file REPLY,
//                             reading nothing
//   floor_server parse REPLY [PORT]  the same, after libxml2 has read the
//                             request into a tree, the least any answer that
//                             reads the request with libxml2 costs
// A server prints "listening on PORT" once it serves on 127.0.0.1 (at PORT,
// or a free port), and serves until SIGINT or SIGTERM.
#include <libxml/parser.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "build_settings.h"
#include "sim/homolog_service.h"
#include "sim/http_server.h"
#include "station/dna_form.h"
#include "tests/sim/client_requests.h"

namespace {

using namespace quenlar::sim;

int usage() {
  std::fprintf(stderr, "usage: floor_server files DIR | bare REPLY [PORT] | parse REPLY [PORT]\n");
  return 2;
}

bool write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}

int write_files(const std::string& dir) {
  testing::Solicitacao s;
  s.dna = quenlar::dna::station_dna(quenlar::dna::machine_part("bench"), s.cpf, s.cnpj, s.crm, s.uf,
                                    "16/12/2026");
  const std::string request = testing::executar_solicitacao(s);
  HomologService service{Credentials{}, quenlar::settings::kServiceNamespace};
  const HttpReply reply = service.answer(kReplyContentType, "\"\"", request);
  if (reply.status != 200 || reply.verdict != "00S") {
    std::fprintf(stderr, "floor_server: the kit refused the request: %s\n", reply.verdict.c_str());
    return 1;
  }
  if (!write_file(dir + "/request.xml", request) || !write_file(dir + "/reply.xml", reply.body)) {
    std::fprintf(stderr, "floor_server: cannot write into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}

int serve(bool parse, const std::string& reply_file, int port) {
  std::ifstream in(reply_file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "floor_server: cannot read %s\n", reply_file.c_str());
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  const std::string reply = text.str();

  HttpHandler handler;
  if (parse) {
    xmlInitParser();
    handler = [&reply](const HttpRequest& request) {
      xmlDoc* doc = xmlReadMemory(request.body.data(), static_cast<int>(request.body.size()),
                                  nullptr, nullptr, XML_PARSE_NONET);
      const bool read = doc != nullptr;
      xmlFreeDoc(doc);
      return read ? HttpResponse{200, std::string(kReplyContentType), reply}
                  : HttpResponse{400, "text/plain", "not XML"};
    };
  } else {
    handler = [&reply](const HttpRequest&) {
      return HttpResponse{200, std::string(kReplyContentType), reply};
    };
  }
  // The signals are taken by sigwait below, in every thread started after this.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  HttpServer server(handler, HttpLimits{}, std::nullopt);
  port = server.bind("127.0.0.1", port);
  std::thread thread([&server] { server.run(); });
  while (!server.running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::cout << "listening on " << port << std::endl;
  int signal = 0;
  sigwait(&signals, &signal);
  server.stop();
  thread.join();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string what = argv[1];
  if (what == "files" && argc == 3) return write_files(argv[2]);
  if ((what == "bare" || what == "parse") && argc <= 4) {
    return serve(what == "parse", argv[2], argc == 4 ? std::atoi(argv[3]) : 0);
  }
  return usage();
}
