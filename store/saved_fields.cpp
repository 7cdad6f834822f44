#include "store/saved_fields.h"

#include <array>
#include <string>
#include <system_error>
#include <vector>

#include "console/form_layout.h"
#include "store/password_protect.h"
#include "store/profile.h"
#include "station/program_folder.h"

namespace quenlar {

namespace {

constexpr const char* kSection = "DadosSolicitacao";

struct SavedFieldInfo {
  const char* key;
  std::string SavedFields::*member;
  bool password;  // protected at rest
  Control field;  // the field in the window, named by its label there
  std::string label() const { return std::string(layout::field_caption(field)); }
};

// The keys of the section, in the order in which they are read and written.
constexpr std::array<SavedFieldInfo, 5> kSavedFieldTable{{
    {"CNPJ", &SavedFields::CNPJ, false, Control::EdtCNPJ},
    {"LoginFarmacia", &SavedFields::LoginFarmacia, false, Control::EdtLoginFarma},
    {"SenhaFarmacia", &SavedFields::SenhaFarmacia, true, Control::EdtSenhaFarma},
    {"LoginVendedor", &SavedFields::LoginVendedor, false, Control::EdtCPFVendedor},
    {"SenhaVendedor", &SavedFields::SenhaVendedor, true, Control::EdtSenhaVendedor},
}};

// The longest password whose protected form a read gives back whole.
std::size_t longest_savable_password() {
  std::size_t size = 0;
  while (protected_size(size + 1) <= profile::kMaxValueLength) ++size;
  return size;
}

std::string unreadable_message(const std::vector<UnreadablePassword>& fields) {
  std::string which;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) which += i + 1 == fields.size() ? " e " : ", ";
    which += fields[i].label + " (" + fields[i].reason + ")";
  }
  if (fields.size() == 1) {
    return "Não foi possível ler a senha salva do campo " + which +
           ". Digite-a de novo e execute o teste, que a salva outra vez";
  }
  return "Não foi possível ler as senhas salvas dos campos " + which +
         ". Digite-as de novo e execute o teste, que as salva outra vez";
}

}  // namespace

EUnreadablePassword::EUnreadablePassword(std::vector<UnreadablePassword> fields)
    : Exception(unreadable_message(fields)), fields_(std::move(fields)) {}

std::string saved_fields_path() { return program_folder() + "Quenlar.ini"; }

SavedFieldsRead read_saved_fields(const std::string& path) {
  const std::string bytes = profile::read_file(path);
  SavedFieldsRead read;
  for (const SavedFieldInfo& field : kSavedFieldTable) {
    std::string value = profile::read_string(bytes, kSection, field.key);
    if (!field.password) {
      read.fields.*field.member = std::move(value);
      continue;
    }
    try {
      read.fields.*field.member = unprotect_password(value);
    } catch (const EPasswordError& error) {
      read.unreadable.push_back({field.member, field.key, field.label(), error.reason()});
    }
  }
  return read;
}

void write_saved_fields(const std::string& path, const SavedFields& fields) {
  // A password whose protected form the reader would cut is refused before
  // anything is written, so that it never comes back damaged.
  for (const SavedFieldInfo& field : kSavedFieldTable) {
    if (field.password &&
        protected_size((fields.*field.member).size()) > profile::kMaxValueLength) {
      const std::string reason = "longa demais para ser salva (no máximo " +
                                 std::to_string(longest_savable_password()) + " bytes)";
      throw EPasswordError("A senha do campo " + field.label() + " é " + reason, reason);
    }
  }
  std::vector<profile::Entry> entries;
  try {
    for (const SavedFieldInfo& field : kSavedFieldTable) {
      const std::string& value = fields.*field.member;
      entries.push_back({field.key, field.password ? protect_password(value) : value});
    }
  } catch (const std::system_error&) {
    // No key could be made to protect the passwords with: the file cannot be written.
    throw EIniFileException("Unable to write to " + path);
  }
  profile::write_file_strings(path, kSection, entries);
}

}  // namespace quenlar
