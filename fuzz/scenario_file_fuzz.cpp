// The kit's reading of a scenario document from a file or a request body:
// every document either becomes rules or raises ScenarioError naming what is
// wrong, and the rules it gives are tried on a call without fault.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sim/scenarios.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quenlar::sim;
  const std::string_view document(reinterpret_cast<const char*>(data), size);
  try {
    ScenarioSet set(1);
    set.replace(parse_scenarios(document, "fuzz.json"));
    const RequestFields fields{{"usuarioFarmacia", "farmacia.demo"},
                               {"nuCpf", "77777777343"},
                               {"coCodigoBarra", "7899095201484"},
                               {"coCodigoBarra", std::string(document.substr(0, 64))}};
    for (const char* operation : {"executarSolicitacao", "executarEstorno", ""}) {
      (void)set.decide(operation, fields);
    }
    (void)set.snapshot();
  } catch (const ScenarioError&) {
    // The document's error, named.
  }
  return 0;
}
