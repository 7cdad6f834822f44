#include "sim/dto.h"

#include <array>

namespace quenlar::sim {

namespace {

constexpr std::array kOperations{&kExecutarSolicitacao, &kConfirmarAutorizacao,
                                 &kConfirmarRecebimento, &kPesquisarAutorizacoes,
                                 &kExecutarEstorno};

template <class Map, class Value>
const Value& find_or(const Map& map, std::string_view key, const Value& fallback) {
  auto it = map.find(key);
  return it == map.end() ? fallback : it->second;
}

}  // namespace

std::span<const FieldInfo> fields_of(std::string_view class_name) {
  for (const TypeRegistry::Entry& entry : type_registry().entries()) {
    if (entry.cls->xml_type == class_name && !entry.cls->array_item) return entry.cls->fields;
  }
  return {};
}

std::string_view item_class(FieldKind kind) {
  switch (kind) {
    case FieldKind::MedicamentoArray:
      return kMedicamentoDTO.xml_type;
    case FieldKind::ItemPesquisaArray:
      return kItemPesquisaDTO.xml_type;
    default:
      return {};
  }
}

std::span<const OperationInfo* const> operations() { return kOperations; }

const OperationInfo* find_operation(std::string_view name) {
  for (const OperationInfo* op : kOperations) {
    if (op->name == name) return op;
  }
  return nullptr;
}

std::string Dto::text(std::string_view field) const {
  static const std::string kEmpty;
  return find_or(texts_, field, kEmpty);
}

double Dto::number(std::string_view field) const { return find_or(numbers_, field, 0.0); }

std::int32_t Dto::integer(std::string_view field) const {
  return find_or(integers_, field, std::int32_t{0});
}

std::optional<std::string> Dto::date_time(std::string_view field) const {
  static const std::optional<std::string> kNone;
  return find_or(date_times_, field, kNone);
}

const std::vector<Dto>& Dto::array(std::string_view field) const {
  static const std::vector<Dto> kEmpty;
  return find_or(arrays_, field, kEmpty);
}

Dto& Dto::set_text(std::string_view field, std::string value) {
  texts_.insert_or_assign(std::string(field), std::move(value));
  return *this;
}

Dto& Dto::set_number(std::string_view field, double value) {
  numbers_.insert_or_assign(std::string(field), value);
  return *this;
}

Dto& Dto::set_integer(std::string_view field, std::int32_t value) {
  integers_.insert_or_assign(std::string(field), value);
  return *this;
}

Dto& Dto::set_date_time(std::string_view field, std::optional<std::string> value) {
  date_times_.insert_or_assign(std::string(field), std::move(value));
  return *this;
}

Dto& Dto::set_array(std::string_view field, std::vector<Dto> items) {
  arrays_.insert_or_assign(std::string(field), std::move(items));
  return *this;
}

}  // namespace quenlar::sim
