// The station tool: prints the station DNA of a sale for this machine.
//
//   gbasmsb --solicitacao CPF CNPJ CRM UF DATE
//
// The DNA has the form of station/dna_form.h and ends with a line break; the
// same arguments on the same machine always give the same DNA.
#include <cstdio>
#include <string_view>

#include "station/dna_form.h"

namespace {

constexpr const char* kUsage =
    "usage: gbasmsb --solicitacao CPF CNPJ CRM UF DATE\n"
    "Prints the station DNA of a sale on this machine.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7 || std::string_view(argv[1]) != "--solicitacao") {
    std::fputs(kUsage, stderr);
    return 2;
  }
  namespace dna = quenlar::dna;
  const std::string text = dna::station_dna(dna::machine_part(dna::machine_identity()), argv[2],
                                            argv[3], argv[4], argv[5], argv[6]);
  if (std::printf("%s\n", text.c_str()) < 0 || std::fflush(stdout) != 0) return 1;
  return 0;
}
