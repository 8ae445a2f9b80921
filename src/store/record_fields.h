// Records described once: for each record of the export document its name in the readers'
// messages and its fields in field order, each with its JSON key, the member it fills and whether
// it must be given (the descriptions stand beside the records, in version.h and export.h). A
// field's JSON type, and whether it may be null, follow from the member's type: std::int64_t an
// integer, std::string a string, bool a boolean, a std::vector an array of strings or of records,
// Settings an object of strings; std::optional of one of these may also be null. The records' JSON
// writers and both import readers, the tree reader (ExportData::from_json) and the reader straight
// from the text (read_plain_export_member), are made from these tables.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace quillcase::store::document {

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

enum class Presence : bool { optional, required };

// One field: its JSON key, the member of `Owner` (the record or a base of it) that it fills, and
// whether it must be given. Only an optional field may be null, and its member says so.
template <typename Owner, typename T>
struct Field {
  static constexpr bool nullable = IsOptional<T>::value;

  constexpr Field(std::string_view field_name, T Owner::*field_member, Presence presence)
      : name(field_name), member(field_member), required(presence == Presence::required) {}

  std::string_view name;
  T Owner::*member;
  bool required;
};

inline constexpr Presence kRequired = Presence::required;
inline constexpr Presence kOptional = Presence::optional;

// A record's description: `name` ("struct {name}" in the messages) and `fields`, a tuple of
// Field in field order. Specialised beside each record.
template <typename Record>
struct Description;

// Whether `T` is one of the described records.
template <typename T>
concept Described = requires {
  Description<T>::fields;
};

template <Described Record>
inline constexpr std::size_t kFieldCount = std::tuple_size_v<decltype(Description<Record>::fields)>;

// The JSON keys in field order.
template <Described Record>
inline constexpr auto kFieldNames = std::apply(
    [](const auto&... field) {
      return std::array<std::string_view, sizeof...(field)>{field.name...};
    },
    Description<Record>::fields);

// One bit per field (its index in field order) for those that must be given.
template <Described Record>
inline constexpr unsigned kRequiredMask = std::apply(
    [](const auto&... field) {
      unsigned mask = 0, bit = 1;
      ((mask |= field.required ? bit : 0u, bit <<= 1), ...);
      return mask;
    },
    Description<Record>::fields);

// The index of the field with JSON key `name`, or kFieldCount when none has it.
template <Described Record>
constexpr std::size_t field_index(std::string_view name) {
  const auto& names = kFieldNames<Record>;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  return names.size();
}

// Calls `f(field)` with the field at `index` (below kFieldCount) and returns what it returns.
template <Described Record, typename F>
constexpr auto with_field(std::size_t index, F&& f) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    using Result = decltype(f(std::get<0>(Description<Record>::fields)));
    Result result{};
    (void)((index == I ? (result = f(std::get<I>(Description<Record>::fields)), true) : false) ||
           ...);
    return result;
  }
  (std::make_index_sequence<kFieldCount<Record>>{});
}

// Calls `f(field)` for each field in field order while it returns true; true when all did.
template <Described Record, typename F>
constexpr bool all_fields(F&& f) {
  return std::apply([&](const auto&... field) { return (f(field) && ...); },
                    Description<Record>::fields);
}

// A description keeps the document's own rules: its fields fit in the mask, and a field may be
// null exactly when it need not be given. Each description is checked with it.
template <Described Record>
constexpr bool well_formed() {
  return kFieldCount<Record> <= 32 &&
         all_fields<Record>([](const auto& field) { return field.nullable != field.required; });
}

template <typename T>
concept TextMap = requires(const T& map) {
  typename T::key_type;
  typename T::mapped_type;
  map.begin()->first;
};

template <typename Sink, Described Record>
void write_record(Sink& sink, const Record& record);

// One field's value, by its member's type: an absent optional value as null, a list of records
// element by element, a map member by member; any other value as its JSON value.
template <typename Sink, typename T>
void write_value(Sink& sink, const T& value) {
  if constexpr (IsOptional<T>::value) {
    if (value) {
      write_value(sink, *value);
    } else {
      sink.value(nullptr);
    }
  } else if constexpr (TextMap<T>) {
    sink.begin_object();
    for (const auto& [name, member] : value) sink.member(name, member);
    sink.end_object();
  } else if constexpr (requires { requires Described<typename T::value_type>; }) {
    sink.begin_array();
    for (const auto& element : value) write_record(sink, element);
    sink.end_array();
  } else {
    sink.value(value);
  }
}

// A record as a JSON object: every field, in field order. `Sink` is a JsonWriter or a JsonTree.
template <typename Sink, Described Record>
void write_record(Sink& sink, const Record& record) {
  sink.begin_object();
  std::apply(
      [&](const auto&... field) {
        ((sink.key(field.name), write_value(sink, record.*field.member)), ...);
      },
      Description<Record>::fields);
  sink.end_object();
}

}  // namespace quillcase::store::document
