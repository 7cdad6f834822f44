// This machine's identity for the replacement station tool: the computer's
// name.
#include <windows.h>

#include <string>

#include "common/wide_text.h"
#include "station/dna_form.h"

namespace quenlar::dna {

std::string machine_identity() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  if (::GetComputerNameW(name, &size) && size > 0) return wide::narrowed({name, size});
  return "unknown";
}

}  // namespace quenlar::dna
