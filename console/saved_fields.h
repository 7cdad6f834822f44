// The five credential fields, remembered in "Quenlar.ini" beside the program.
#pragma once

#include <string>

namespace quenlar {

struct SavedFields {
  std::string CNPJ;           // EdtCNPJ, literals and blanks kept
  std::string LoginFarmacia;  // EdtLoginFarma
  std::string SenhaFarmacia;  // EdtSenhaFarma, in clear in memory
  std::string LoginVendedor;  // EdtCPFVendedor, literals and blanks kept
  std::string SenhaVendedor;  // EdtSenhaVendedor, in clear in memory
};

// The program folder followed by "Quenlar.ini".
std::string saved_fields_path();

// Reads section "DadosSolicitacao"; missing file, section or key read as
// empty. Passwords come back unprotected; one that cannot be unprotected reads
// as empty.
SavedFields read_saved_fields(const std::string& path);

// Writes the five keys in one pass, passwords protected, replacing the file
// atomically. Raises EIniFileException "Unable to write to %s" (the full path).
void write_saved_fields(const std::string& path, const SavedFields& fields);

}  // namespace quenlar
