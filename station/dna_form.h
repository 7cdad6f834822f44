// The form of the station DNA that the replacement station tool prints and the
// substitute service checks:
//
//   GBAS1-<M>-<D>
//
// M: the first 16 hex digits (upper case) of SHA-256 of "gbasmsb machine:" and
//    the machine's identity (the contents of /etc/machine-id, else the host name).
// D: the first 32 hex digits (upper case) of SHA-256 of
//    "GBAS1|" M "|" CPF "|" CNPJ "|" CRM "|" UF "|" the digits of the date,
//    so that the DNA binds the sale's data, whatever the date separator.
#pragma once

#include <string>
#include <string_view>

namespace quenlar::dna {

// The machine part M for a machine identity text.
std::string machine_part(std::string_view machine_identity);

// This machine's identity text.
std::string machine_identity();

// The whole DNA for a machine part and the sale's data.
std::string station_dna(std::string_view machine, std::string_view cpf, std::string_view cnpj,
                        std::string_view crm, std::string_view uf, std::string_view date);

// True when dna has the form above and its D part matches the sale's data.
// date_digits is day, month and four-digit year as eight digits (DDMMYYYY).
bool matches(std::string_view dna, std::string_view cpf, std::string_view cnpj,
             std::string_view crm, std::string_view uf, std::string_view date_digits);

}  // namespace quenlar::dna
