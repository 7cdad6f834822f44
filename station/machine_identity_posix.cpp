// This machine's identity for the replacement station tool: the systemd
// machine id, else the host name.
#include <unistd.h>

#include <array>
#include <fstream>
#include <string>

#include "station/dna_form.h"

namespace quenlar::dna {

std::string machine_identity() {
  std::ifstream in("/etc/machine-id");
  std::string id;
  if (in && std::getline(in, id) && !id.empty()) return id;
  std::array<char, 256> host{};
  if (gethostname(host.data(), host.size() - 1) == 0) return host.data();
  return "unknown";
}

}  // namespace quenlar::dna
