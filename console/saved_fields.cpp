/*
 * Moves the five fields between memory and one section of the settings file. One table drives both
 * directions: fields_from looks up each row's key in the file's bytes, and write_saved_fields
 * turns the same rows into entries for a single write. Rows marked as passwords are unprotected on
 * the way in and protected on the way out.
 */
#include "console/saved_fields.h"

#include <array>
#include <exception>
#include <optional>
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
  // A pointer to member lets one loop serve every field, through fields.*member.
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

namespace {

StoredFields fields_from(const std::string& bytes) {
  StoredFields stored;
  for (const SavedFieldInfo& field : kSavedFieldTable) {
    std::string value = profile::read_string(bytes, kSection, field.key);
    if (!field.password) {
      stored.fields.*field.member = std::move(value);
      continue;
    }
    std::optional<std::string> password = try_unprotect_password(value);
    // The key is noted because the field itself becomes empty, just like a password that was
    // stored empty.
    if (!password) stored.unreadable_passwords.push_back(field.key);
    stored.fields.*field.member = std::move(password).value_or(std::string());
  }
  return stored;
}

}  // namespace

SavedFields read_saved_fields(const std::string& path) {
  return fields_from(profile::load_file(path)).fields;
}

StoredFields load_saved_fields(const std::string& path) {
  return fields_from(profile::read_file(path));
}

void write_saved_fields(const std::string& path, const SavedFields& fields) {
  std::vector<profile::Entry> entries;
  // Both passwords are protected before the file is touched, so a failure here leaves the existing
  // file as it was.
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
