/*
 * Finds the contract's tables by class name, field kind or operation name, and keeps the values of
 * one data object by position. A Dto takes its class's field table when built; setters go through
 * slot(), which makes storage on demand, and getters through find(), which makes none. Both get
 * the position from index_of(), so a name outside the table can be stored as well.
 */
#include "sim/dto.h"

#include <array>

namespace quenlar::sim {

namespace {

constexpr std::array kOperations{&kExecutarSolicitacao, &kConfirmarAutorizacao,
                                 &kConfirmarRecebimento, &kPesquisarAutorizacoes,
                                 &kExecutarEstorno};

}  // namespace

// An entry marked array_item is passed over even when its name matches, and the search goes on.
// The result is a view of the registry's table, not a copy.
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

// fields_of reads the member, because the parameter has been moved from by then; class_name_ must
// therefore stay declared before fields_.
Dto::Dto(std::string class_name)
    : class_name_(std::move(class_name)), fields_(fields_of(class_name_)) {}

std::size_t Dto::index_of(std::string_view field) const {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i].name == field) return i;
  }
  // Other names take the places after the table: with 4 fields in the class, the second other name
  // is at 5.
  for (std::size_t i = 0; i < other_names_.size(); ++i) {
    if (other_names_[i] == field) return fields_.size() + i;
  }
  return kNone;
}

const Dto::Slot* Dto::find(std::string_view field) const {
  if (slots_.empty()) return nullptr;
  const std::size_t at = index_of(field);
  return at == kNone ? nullptr : &slots_[at];
}

Dto::Slot& Dto::slot(std::string_view field) {
  // The table's slots must exist before another name is appended, or the places from index_of
  // would not match slots_.
  if (slots_.empty()) slots_.resize(fields_.size());
  const std::size_t at = index_of(field);
  if (at != kNone) return slots_[at];
  other_names_.emplace_back(field);
  return slots_.emplace_back();
}

std::string Dto::text(std::string_view field) const {
  const Slot* s = find(field);
  return s && s->text ? *s->text : std::string();
}

double Dto::number(std::string_view field) const {
  const Slot* s = find(field);
  return s && s->number ? *s->number : 0.0;
}

std::int32_t Dto::integer(std::string_view field) const {
  const Slot* s = find(field);
  return s && s->integer ? *s->integer : 0;
}

std::optional<std::string> Dto::date_time(std::string_view field) const {
  const Slot* s = find(field);
  // A field never set and a field set to none both come out as none.
  return s && s->date_time ? *s->date_time : std::nullopt;
}

const std::vector<Dto>& Dto::array(std::string_view field) const {
  // Static, so that the returned reference outlives the call.
  static const std::vector<Dto> kEmpty;
  const Slot* s = find(field);
  return s && s->array ? *s->array : kEmpty;
}

Dto& Dto::set_text(std::string_view field, std::string value) {
  slot(field).text = std::move(value);
  return *this;
}

Dto& Dto::set_number(std::string_view field, double value) {
  slot(field).number = value;
  return *this;
}

Dto& Dto::set_integer(std::string_view field, std::int32_t value) {
  slot(field).integer = value;
  return *this;
}

Dto& Dto::set_date_time(std::string_view field, std::optional<std::string> value) {
  slot(field).date_time = std::move(value);
  return *this;
}

Dto& Dto::set_array(std::string_view field, std::vector<Dto> items) {
  slot(field).array = std::move(items);
  return *this;
}

}  // namespace quenlar::sim
