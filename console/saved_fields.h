// The five credential fields, remembered in "Quenlar.ini" beside the program.
#pragma once

#include <string>
#include <vector>

namespace quenlar {

struct SavedFields {
  std::string CNPJ;           // EdtCNPJ, literals and blanks kept
  std::string LoginFarmacia;  // EdtLoginFarma
  std::string SenhaFarmacia;  // EdtSenhaFarma, in clear in memory
  std::string LoginVendedor;  // EdtCPFVendedor, literals and blanks kept
  std::string SenhaVendedor;  // EdtSenhaVendedor, in clear in memory
};

// What the file gave, with the keys of the passwords that were there but
// could not be unprotected (their fields read as empty).
struct StoredFields {
  SavedFields fields;
  std::vector<std::string> unreadable_passwords;
};

// The program folder followed by "Quenlar.ini".
std::string saved_fields_path();

// Reads section "DadosSolicitacao"; missing file, section or key read as
// empty. Passwords come back unprotected; one that cannot be unprotected reads
// as empty.
SavedFields read_saved_fields(const std::string& path);

// The same, saying which passwords could not be unprotected. Raises
// EIniFileException "Unable to read %s" (the full path) for a file that is
// there but cannot be read.
StoredFields load_saved_fields(const std::string& path);

// Writes the five keys in one pass, passwords protected, replacing the file
// atomically. Raises EIniFileException "Unable to write to %s" (the full path).
void write_saved_fields(const std::string& path, const SavedFields& fields);

}  // namespace quenlar
