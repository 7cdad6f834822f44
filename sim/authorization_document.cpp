// Authorisations as JSON documents for the kit's store: one table of fields for
// each struct, walked both ways.
#include <nlohmann/json.hpp>
#include <tuple>

#include "sim/homologation.h"

namespace quenlar::sim {

namespace {

using nlohmann::json;

// Writing and reading both use this list, which pairs a JSON name with its member. Kept documents
// carry these names and read_fields requires each of them, so renaming or adding an entry makes
// documents written before unreadable.
constexpr auto kMedicineFields = std::make_tuple(
    std::pair{"barcode", &GrantedMedicine::barcode},
    std::pair{"description", &GrantedMedicine::description},
    std::pair{"quantity", &GrantedMedicine::quantity},
    std::pair{"returned", &GrantedMedicine::returned},
    std::pair{"price_cents", &GrantedMedicine::price_cents},
    std::pair{"government_cents", &GrantedMedicine::government_cents},
    std::pair{"prescribed", &GrantedMedicine::prescribed});

constexpr auto kAuthorizationFields = std::make_tuple(
    std::pair{"number", &Authorization::number}, std::pair{"cnpj", &Authorization::cnpj},
    std::pair{"request_number", &Authorization::request_number},
    std::pair{"cpf", &Authorization::cpf}, std::pair{"patient", &Authorization::patient},
    std::pair{"crm", &Authorization::crm}, std::pair{"uf", &Authorization::uf},
    std::pair{"medicines", &Authorization::medicines},
    std::pair{"requested_at", &Authorization::requested_at},
    std::pair{"confirmed_at", &Authorization::confirmed_at},
    std::pair{"received_at", &Authorization::received_at},
    std::pair{"cupom", &Authorization::cupom}, std::pair{"reversed", &Authorization::reversed});

template <class T>
void put(json& out, const char* name, const T& value) {
  out[name] = value;
}
// Overload resolution prefers this non-template to the template above for an optional string. An
// empty optional is written as null and not left out, because take demands the name.
void put(json& out, const char* name, const std::optional<std::string>& value) {
  out[name] = value ? json(*value) : json(nullptr);
}

template <class T>
void take(const json& in, const char* name, T& value) {
  in.at(name).get_to(value);
}
// Null gives an empty optional, but an absent name still makes at throw, as for the other fields.
void take(const json& in, const char* name, std::optional<std::string>& value) {
  const json& v = in.at(name);
  value = v.is_null() ? std::nullopt : std::optional<std::string>(v.get<std::string>());
}

template <class Struct, class Fields>
json write_fields(const Struct& value, const Fields& fields) {
  json out = json::object();
  // Expands to one put per pair, left to right; value.*(f.second) reaches the member through its
  // pointer.
  std::apply([&](const auto&... f) { (put(out, f.first, value.*(f.second)), ...); }, fields);
  return out;
}

template <class Struct, class Fields>
void read_fields(const json& in, Struct& value, const Fields& fields) {
  std::apply([&](const auto&... f) { (take(in, f.first, value.*(f.second)), ...); }, fields);
}

}  // namespace

// This and from_json stay in the struct's own namespace, outside the unnamed one, so that nlohmann
// finds them by argument-dependent lookup when it converts a medicine.
void to_json(json& out, const GrantedMedicine& medicine) {
  out = write_fields(medicine, kMedicineFields);
}
void from_json(const json& in, GrantedMedicine& medicine) {
  read_fields(in, medicine, kMedicineFields);
}

std::string to_document(const Authorization& authorization) {
  return write_fields(authorization, kAuthorizationFields)
      .dump(-1, ' ', false, json::error_handler_t::replace);
}

// Missing names, wrong types and broken JSON reach the caller as one StoreError. The result is
// returned only after the last field has been read, so no half-filled authorisation gets out.
Authorization from_document(const std::string& document) {
  try {
    Authorization out;
    read_fields(json::parse(document), out, kAuthorizationFields);
    return out;
  } catch (const json::exception& e) {
    throw StoreError(std::string("data: a kept authorisation cannot be read: ") + e.what());
  }
}

}  // namespace quenlar::sim
