/*
 * Makes and checks station DNA strings. station_dna and matches both get the data part from
 * data_part, so a change to its input text or order changes both sides at once and invalidates
 * strings made earlier.
 */
#include "station/dna_form.h"

#include <openssl/evp.h>

#include <array>
#include <cctype>
#include <sstream>

#include "common/ascii.h"

namespace quenlar::dna {

namespace {

std::string sha256_hex(std::string_view text, std::size_t digits) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha256(), nullptr);
  const std::basic_string_view<unsigned char> hash(digest.data(), size);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : hash) {
    // High half first: byte 0xAF becomes "AF".
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out.substr(0, digits);
}

// Lower-case digits fail, and empty text passes, so matches checks the length beforehand.
bool is_upper_hex(std::string_view text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// The bars keep neighbouring values apart: "12" and "3" hash differently from "1" and "23". The
// date must arrive as bare digits.
std::string data_part(std::string_view machine, std::string_view cpf, std::string_view cnpj,
                      std::string_view crm, std::string_view uf, std::string_view date_digits) {
  std::string input = "GBAS1|";
  input.append(machine).append("|").append(cpf).append("|").append(cnpj).append("|");
  input.append(crm).append("|").append(uf).append("|").append(date_digits);
  return sha256_hex(input, 32);
}

}  // namespace

std::string machine_part(std::string_view machine_identity) {
  return sha256_hex(std::string("gbasmsb machine:").append(machine_identity), 16);
}

std::string station_dna(std::string_view machine, std::string_view cpf, std::string_view cnpj,
                        std::string_view crm, std::string_view uf, std::string_view date) {
  return "GBAS1-" + std::string(machine) + "-" +
         data_part(machine, cpf, cnpj, crm, uf, ascii_digits(date));
}

bool matches(std::string_view dna, std::string_view cpf, std::string_view cnpj,
             std::string_view crm, std::string_view uf, std::string_view date_digits) {
  // "GBAS1-" + 16 + "-" + 32
  if (dna.size() != 6 + 16 + 1 + 32 || dna.substr(0, 6) != "GBAS1-" || dna[22] != '-') {
    return false;
  }
  // The length check comes first, so these offsets exist: 6 to 21 machine, 22 hyphen, 23 to 54
  // data.
  const std::string_view machine = dna.substr(6, 16);
  const std::string_view data = dna.substr(23);
  if (!is_upper_hex(machine) || !is_upper_hex(data)) return false;
  // The machine part is read from the DNA itself, so the caller need not know the machine.
  return data == data_part(machine, cpf, cnpj, crm, uf, date_digits);
}

}  // namespace quenlar::dna
