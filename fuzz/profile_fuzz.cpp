// Any bytes read as a settings file give a value or the default, and a write
// into them reads back exactly what was written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "store/profile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string before = quenlar::profile::read_string(bytes, "DadosSolicitacao", "CNPJ", "-");
  if (before.size() > 4 * quenlar::profile::kMaxValueLength) std::abort();

  const std::vector<quenlar::profile::Entry> entries{
      {"CNPJ", "  .   .   /    -  "}, {"LoginFarmacia", "\"farmacia\""}, {"SenhaFarmacia", ""}};
  const std::string after = quenlar::profile::write_strings(bytes, "DadosSolicitacao", entries);
  for (const auto& entry : entries) {
    if (quenlar::profile::read_string(after, "DadosSolicitacao", entry.key, "<missing>") !=
        entry.value) {
      std::abort();
    }
  }
  // Other sections read as they did before the write.
  if (quenlar::profile::read_string(after, "Outra", "Chave", "-") !=
      quenlar::profile::read_string(bytes, "Outra", "Chave", "-")) {
    std::abort();
  }
  return 0;
}
