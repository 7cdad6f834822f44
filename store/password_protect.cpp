// The marked form of a protected password, "QNLR" + tag + ":" + base64 of the
// sealed bytes, and every message about it. Sealing itself is the platform's.
#include <openssl/evp.h>

#include <string>

#include "store/password_protect.h"
#include "store/password_seal.h"

namespace quenlar {

namespace {

const std::string kMarker = std::string(kProtectedFamily) + std::string(seal::kTag) + ":";

std::string to_base64(std::string_view bytes) {
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()),
                                     static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(length));
  return text;
}

// The bytes of base64 text; false when it is not whole base64.
bool from_base64(std::string_view text, std::string& bytes) {
  if (text.empty() || text.size() % 4 != 0) return false;
  for (const char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '+' || c == '/' || c == '=';
    if (!ok) return false;
  }
  bytes.assign(text.size() / 4 * 3, '\0');
  const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                     reinterpret_cast<const unsigned char*>(text.data()),
                                     static_cast<int>(text.size()));
  if (length < 0) return false;
  std::size_t padding = 0;
  while (padding < 2 && text[text.size() - 1 - padding] == '=') ++padding;
  bytes.resize(static_cast<std::size_t>(length) - padding);
  return true;
}

// A value protected on some platform: the family name, a tag of one to eight
// letters and digits, and ":".
bool is_marked(std::string_view stored) {
  if (!stored.starts_with(kProtectedFamily)) return false;
  const std::size_t colon = stored.find(':', kProtectedFamily.size());
  if (colon == std::string_view::npos || colon == kProtectedFamily.size() ||
      colon > kProtectedFamily.size() + 8) {
    return false;
  }
  for (std::size_t i = kProtectedFamily.size(); i < colon; ++i) {
    const char c = stored[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  }
  return true;
}

// The cause of a sealing problem, in words for the operator.
std::string reason(const seal::SealError& error) {
  switch (error.problem) {
    case seal::Problem::KeyMissing:
      return "falta a chave de senhas " + error.where;
    case seal::Problem::KeyDamaged:
      return "a chave de senhas " + error.where +
             " está danificada (apague-a: outra é criada no próximo teste)";
    case seal::Problem::KeyUntrusted:
      return "a chave de senhas " + error.where +
             " não é só deste usuário (pasta 0700 e arquivo 0600 do usuário, sem links "
             "simbólicos)";
    case seal::Problem::KeyUnreadable:
      return "a chave de senhas em " + error.where + " não pôde ser lida: " + error.cause;
    case seal::Problem::OtherKey:
      // Sealed under another key (another user's, another machine's, a key
      // made anew) or altered since: the two cannot be told apart.
      return "o valor salvo não abre com a chave de senhas " + error.where +
             " (salvo com outra chave, ou alterado)";
    case seal::Problem::OtherUser:
      return "o valor salvo não abre para este usuário do Windows neste computador (salvo por "
             "outro usuário ou em outro computador, ou alterado)";
    case seal::Problem::SystemFailed:
      return "a proteção de dados do Windows falhou: " + error.cause;
    case seal::Problem::ValueDamaged:
      break;
  }
  return "o valor salvo está danificado";
}

EPasswordError unreadable(const std::string& why) {
  return EPasswordError("Não foi possível abrir a senha salva: " + why, why);
}

}  // namespace

const std::string_view kProtectedMarker = kMarker;

std::size_t protected_size(std::size_t password_size) {
  return kMarker.size() + (seal::sealed_size(password_size) + 2) / 3 * 4;
}

std::string protect_password(std::string_view password) {
  std::string bytes;
  try {
    bytes = seal::sealed(password);
  } catch (const seal::SealError& error) {
    const std::string why = reason(error);
    throw EPasswordError("Não foi possível proteger as senhas: " + why, why);
  }
  return kMarker + to_base64(bytes);
}

std::string unprotect_password(std::string_view stored) {
  if (!is_marked(stored)) return std::string(stored);
  if (!stored.starts_with(kMarker)) {
    throw unreadable("o valor foi protegido em outro sistema e só abre lá");
  }
  std::string bytes;
  if (!from_base64(stored.substr(kMarker.size()), bytes)) {
    throw unreadable(reason({seal::Problem::ValueDamaged, {}, {}}));
  }
  try {
    return seal::opened(bytes);
  } catch (const seal::SealError& error) {
    throw unreadable(reason(error));
  }
}

}  // namespace quenlar
