// Writes the service description that quenlar-homolog serves at ?wsdl to the
// file named by its argument, fetched over HTTP from a substitute service that
// it starts on 127.0.0.1 and stops.
#include <httplib.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <thread>

#include "build_settings.h"
#include "sim/homolog_server.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: fetch_description FILE\n";
    return 2;
  }
  using namespace quenlar::sim;
  HomologService service{Credentials{}, quenlar::settings::kServiceNamespace};
  HomologServer server(service, {});
  const int port = server.bind(0);
  std::thread serving([&server] { server.run(); });
  while (!server.running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  httplib::Client client("127.0.0.1", port);
  const auto reply = client.Get(std::string(kServicePath) + "?wsdl");
  server.stop();
  serving.join();
  if (!reply || reply->status != 200) {
    std::cerr << "fetch_description: no description from " << server.url() << "\n";
    return 1;
  }
  std::ofstream(argv[1], std::ios::binary) << reply->body;
  return 0;
}
