// The five credential fields, remembered in "Quenlar.ini" beside the program.
#pragma once

#include <string>
#include <vector>

#include "common/exception.h"
#include "store/profile.h"

namespace quenlar {

struct SavedFields {
  std::string CNPJ;           // EdtCNPJ, literals and blanks kept
  std::string LoginFarmacia;  // EdtLoginFarma
  std::string SenhaFarmacia;  // EdtSenhaFarma, in clear in memory
  std::string LoginVendedor;  // EdtCPFVendedor, literals and blanks kept
  std::string SenhaVendedor;  // EdtSenhaVendedor, in clear in memory
};

// A saved password that could not be opened; its field reads as empty.
struct UnreadablePassword {
  std::string SavedFields::*member;
  std::string key;     // "SenhaFarmacia" or "SenhaVendedor"
  std::string label;   // the field's name in the window: "Senha Farmácia", "Senha Vendedor"
  std::string reason;  // why, for the operator
};

// Saved passwords that could not be opened and that nothing else filled: the
// run must not go on with them empty unseen. The message names the fields,
// says why and how to set them right.
class EUnreadablePassword : public Exception {
 public:
  explicit EUnreadablePassword(std::vector<UnreadablePassword> fields);
  const std::vector<UnreadablePassword>& fields() const { return fields_; }

 private:
  std::vector<UnreadablePassword> fields_;
};

struct SavedFieldsRead {
  SavedFields fields;
  std::vector<UnreadablePassword> unreadable;
};

// The program folder followed by "Quenlar.ini".
std::string saved_fields_path();

// Reads section "DadosSolicitacao"; missing file, section or key read as
// empty. Passwords come back unprotected; one marked as protected that cannot
// be opened reads as empty and is listed in unreadable. Raises
// EIniFileException "Unable to read %s" (the full path) for a file that is
// there but cannot be read.
SavedFieldsRead read_saved_fields(const std::string& path);

// Writes the five keys in one pass, passwords protected, replacing the file
// atomically. Raises EPasswordError for a password too long to read back or a
// key that is damaged or not the user's own, and EIniFileException "Unable to
// write to %s" (the full path) for any other failure.
void write_saved_fields(const std::string& path, const SavedFields& fields);

}  // namespace quenlar
