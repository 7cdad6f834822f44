#include "console/saved_fields.h"

#include <array>
#include <exception>
#include <vector>

#include "console/password_protect.h"
#include "console/profile.h"
#include "service/soap_errors.h"
#include "station/program_folder.h"

namespace quenlar {

namespace {

constexpr const char* kSection = "DadosSolicitacao";

struct SavedFieldInfo {
  const char* key;
  std::string SavedFields::*member;
  bool password;  // protected at rest
};

// The keys of the section, in the order in which they are read and written.
constexpr std::array<SavedFieldInfo, 5> kSavedFieldTable{{
    {"CNPJ", &SavedFields::CNPJ, false},
    {"LoginFarmacia", &SavedFields::LoginFarmacia, false},
    {"SenhaFarmacia", &SavedFields::SenhaFarmacia, true},
    {"LoginVendedor", &SavedFields::LoginVendedor, false},
    {"SenhaVendedor", &SavedFields::SenhaVendedor, true},
}};

}  // namespace

std::string saved_fields_path() { return program_folder() + "Quenlar.ini"; }

SavedFields read_saved_fields(const std::string& path) {
  const std::string bytes = profile::load_file(path);
  SavedFields fields;
  for (const SavedFieldInfo& field : kSavedFieldTable) {
    std::string value = profile::read_string(bytes, kSection, field.key);
    fields.*field.member = field.password ? unprotect_password(value) : std::move(value);
  }
  return fields;
}

void write_saved_fields(const std::string& path, const SavedFields& fields) {
  std::vector<profile::Entry> entries;
  try {
    for (const SavedFieldInfo& field : kSavedFieldTable) {
      const std::string& value = fields.*field.member;
      entries.push_back({field.key, field.password ? protect_password(value) : value});
    }
  } catch (const std::exception&) {
    // No key to protect the passwords with: the file cannot be written.
    throw EIniFileException("Unable to write to " + path);
  }
  profile::write_file_strings(path, kSection, entries);
}

}  // namespace quenlar
