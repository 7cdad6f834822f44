// The check digits of the Brazilian CNPJ and CPF numbers.
#pragma once

#include <string_view>

namespace quenlar::diagnosis {

// True when text holds 14 digits (others ignored) whose last two are the CNPJ's check digits.
bool cnpj_valid(std::string_view text);
// True when text holds 11 digits (others ignored) whose last two are the CPF's check digits.
bool cpf_valid(std::string_view text);

}  // namespace quenlar::diagnosis
