// The service's data classes as the substitute sees them: the contract's field
// tables, which the request reader and the reply writer both walk, and a plain
// value object that holds the fields of one instance.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "service/wsfarmaciapopular.h"

namespace quenlar::sim {

// The fields and operations are the contract's own (service/wsfarmaciapopular.h);
// the substitute keeps no list of its own.
using quenlar::FieldInfo;
using quenlar::FieldKind;
using quenlar::OperationInfo;

// The fields of a class in declaration order, inherited ones first; empty for a
// name that is no class of the contract.
std::span<const FieldInfo> fields_of(std::string_view class_name);

// The class of the items of an array field kind ("MedicamentoDTO", "ItemPesquisaDTO").
std::string_view item_class(FieldKind kind);

// The operation of that name, or none.
const OperationInfo* find_operation(std::string_view name);

// The five operations of the service, in their declared order.
std::span<const OperationInfo* const> operations();

// One instance of a data class. Getters return the field's default (empty text,
// 0, none, empty array) for a field that was never set. The fields are found
// by their place in the class's table, not by a map of names.
class Dto {
 public:
  Dto() = default;
  explicit Dto(std::string class_name);

  const std::string& class_name() const { return class_name_; }

  std::string text(std::string_view field) const;
  double number(std::string_view field) const;
  std::int32_t integer(std::string_view field) const;
  // A date-time's xsd:dateTime text, or none for an absent one.
  std::optional<std::string> date_time(std::string_view field) const;
  const std::vector<Dto>& array(std::string_view field) const;

  Dto& set_text(std::string_view field, std::string value);
  Dto& set_number(std::string_view field, double value);
  Dto& set_integer(std::string_view field, std::int32_t value);
  Dto& set_date_time(std::string_view field, std::optional<std::string> value);
  Dto& set_array(std::string_view field, std::vector<Dto> items);

 private:
  // What was set under one name, each kind apart.
  struct Slot {
    std::optional<std::string> text;
    std::optional<double> number;
    std::optional<std::int32_t> integer;
    std::optional<std::optional<std::string>> date_time;
    std::optional<std::vector<Dto>> array;
  };
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  // The place of a name's slot, or kNone.
  std::size_t index_of(std::string_view field) const;
  // The slot of a name, or none when nothing was set under it.
  const Slot* find(std::string_view field) const;
  Slot& slot(std::string_view field);

  std::string class_name_;
  std::span<const FieldInfo> fields_;  // the class's, in declaration order
  // One slot for each field of the class, at its place in fields_, made when
  // the first is set; then one for each other name set, named in other_names_.
  std::vector<Slot> slots_;
  std::vector<std::string> other_names_;
};

}  // namespace quenlar::sim
