#include "store/document_reader.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "store/record_fields.h"

namespace quillcase::store {

namespace {

using document::Described;

// The values the parser hands over, as the reader sees them.
struct Null {};
struct Boolean {
  bool value;
};
struct Integer {
  std::int64_t value;
};
struct Text {
  std::string& value;
};
struct ObjectStart {};
struct ArrayStart {};
struct Other {};  // a value no field takes: a float, or an integer beyond the signed 64-bit range

template <typename Event>
constexpr bool kOpens = std::is_same_v<Event, ObjectStart> || std::is_same_v<Event, ArrayStart>;

// The open objects and arrays the reader is inside, innermost last.

// The argument object.
struct OuterFrame {
  bool at_key = false;  // the next value is the member under the key asked for
  bool seen_key = false;
};

// A record's object: what it was given so far, and what the next value is for.
inline constexpr std::size_t kNameNext = std::numeric_limits<std::size_t>::max();
inline constexpr std::size_t kSkipped = kNameNext - 1;
template <Described Record>
struct RecordFrame {
  Record* record;
  unsigned given = 0;             // one bit per field, its index in field order
  std::size_t field = kNameNext;  // the field whose value comes next, kSkipped or kNameNext
};

template <typename T>
struct ListFrame {
  std::vector<T>* list;
};

struct MapFrame {
  Settings* map;
  std::string name;  // the name of the member whose value comes next
};

using Frame = std::variant<OuterFrame, RecordFrame<ExportData>, RecordFrame<PromptWithVersions>,
                           RecordFrame<Version>, ListFrame<PromptWithVersions>, ListFrame<Version>,
                           ListFrame<std::string>, MapFrame>;

// A nlohmann SAX handler that fills the records as the parser goes, each field as the
// document's description says. Every callback returns false (which ends the parse) at the first
// thing that is not plainly right, so the read gives up instead of deciding what a refusal would
// say.
class PlainDocumentReader {
 public:
  explicit PlainDocumentReader(std::string_view key) : key_(key) {}

  std::optional<ExportData> take() {
    if (!done_) return std::nullopt;
    return std::move(data_);
  }

  bool null() { return value(Null{}); }
  bool boolean(bool value) { return this->value(Boolean{value}); }
  bool number_integer(std::int64_t value) { return this->value(Integer{value}); }
  bool number_unsigned(std::uint64_t value) {
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return this->value(Other{});
    }
    return this->value(Integer{static_cast<std::int64_t>(value)});
  }
  // A number with a fraction or an exponent is no integer, even when whole.
  bool number_float(double, const std::string&) { return value(Other{}); }
  bool string(std::string& value) { return this->value(Text{value}); }
  bool binary(nlohmann::json::binary_t&) { return false; }
  bool start_object(std::size_t) { return value(ObjectStart{}); }
  bool start_array(std::size_t) { return value(ArrayStart{}); }

  bool key(std::string& name) {
    if (skip_depth_ > 0) return true;
    return std::visit([&](auto& frame) { return on_key(frame, name); }, frames_.back());
  }

  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  // One value, or the start of one: skipped, or handed to the innermost frame.
  template <typename Event>
  bool value(Event event) {
    if (skip_depth_ > 0) {
      if constexpr (kOpens<Event>) ++skip_depth_;
      return true;
    }
    if (frames_.empty()) {  // the whole text: the argument object
      if constexpr (std::is_same_v<Event, ObjectStart>) {
        frames_.emplace_back(OuterFrame{});
        return true;
      }
      return false;
    }
    return std::visit([&](auto& frame) { return next_value(frame, event); }, frames_.back());
  }

  // Each frame takes the state it needs from itself before a value may open a new frame (which
  // moves the frames).
  template <typename Event>
  bool next_value(OuterFrame& frame, Event& event) {
    if (!std::exchange(frame.at_key, false)) return skip(event);
    return put(data_, event);
  }

  template <Described Record, typename Event>
  bool next_value(RecordFrame<Record>& frame, Event& event) {
    const std::size_t field = std::exchange(frame.field, kNameNext);
    if (field == kSkipped) return skip(event);
    Record& record = *frame.record;
    return document::with_field<Record>(
        field, [&](const auto& described) { return put(record.*described.member, event); });
  }

  template <typename T, typename Event>
  bool next_value(ListFrame<T>& frame, Event& event) {
    return put(frame.list->emplace_back(), event);
  }

  template <typename Event>
  bool next_value(MapFrame& frame, Event& event) {
    if constexpr (std::is_same_v<Event, Text>) {
      // A name given twice keeps its last value, as in a parsed object.
      frame.map->insert_or_assign(std::move(frame.name), std::move(event.value));
      return true;
    }
    return false;
  }

  // A value skipped whole: a member nobody reads.
  template <typename Event>
  bool skip(Event&) {
    if constexpr (kOpens<Event>) skip_depth_ = 1;
    return true;
  }

  // A value into a member of a record, or into a new list element, by the target's type.
  template <typename T, typename Event>
  bool put(T& target, Event& event) {
    if constexpr (document::IsOptional<T>::value) {
      if constexpr (std::is_same_v<Event, Null>) {
        return true;  // none, as the record starts
      } else {
        return put(target.emplace(), event);
      }
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
      if constexpr (std::is_same_v<Event, Integer>) {
        target = event.value;
        return true;
      }
      return false;
    } else if constexpr (std::is_same_v<T, std::string>) {
      if constexpr (std::is_same_v<Event, Text>) {
        target = std::move(event.value);
        return true;
      }
      return false;
    } else if constexpr (std::is_same_v<T, bool>) {
      if constexpr (std::is_same_v<Event, Boolean>) {
        target = event.value;
        return true;
      }
      return false;
    } else if constexpr (std::is_same_v<T, Settings>) {
      if constexpr (std::is_same_v<Event, ObjectStart>) {
        frames_.emplace_back(MapFrame{&target, {}});
        return true;
      }
      return false;
    } else if constexpr (Described<T>) {
      // A record in the array form is left to the parsed read.
      if constexpr (std::is_same_v<Event, ObjectStart>) {
        frames_.emplace_back(RecordFrame<T>{&target});
        return true;
      }
      return false;
    } else {
      if constexpr (std::is_same_v<Event, ArrayStart>) {
        frames_.emplace_back(ListFrame<typename T::value_type>{&target});
        return true;
      }
      return false;
    }
  }

  bool on_key(OuterFrame& frame, const std::string& name) {
    frame.at_key = name == key_;
    if (!frame.at_key) return true;
    // Two members of that name: the parsed object keeps the last.
    return !std::exchange(frame.seen_key, true);
  }

  // A member of a record: the field of that name (given once), or a member that is skipped.
  template <Described Record>
  bool on_key(RecordFrame<Record>& frame, const std::string& name) {
    const std::size_t index = document::field_index<Record>(name);
    if (index == document::kFieldCount<Record>) {
      frame.field = kSkipped;
      return true;
    }
    if (frame.given & (1u << index)) return false;  // given twice: the parsed object keeps the last
    frame.given |= 1u << index;
    frame.field = index;
    return true;
  }

  bool on_key(MapFrame& frame, std::string& name) {
    frame.name = std::move(name);
    return true;
  }

  template <typename T>
  bool on_key(ListFrame<T>&, const std::string&) {
    return false;  // never: the parser gives names only inside objects
  }

  // The end of an object or array: a record must have every required field.
  bool close() {
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    const bool whole = std::visit(
        [&]<typename F>(const F& frame) {
          if constexpr (requires { frame.record; }) {
            using Record = std::remove_pointer_t<decltype(frame.record)>;
            constexpr unsigned kRequired = document::kRequiredMask<Record>;
            if ((frame.given & kRequired) != kRequired) return false;
            if constexpr (std::is_same_v<Record, ExportData>) done_ = true;
          }
          return true;
        },
        frames_.back());
    frames_.pop_back();
    return whole;
  }

  std::string_view key_;
  std::vector<Frame> frames_;
  int skip_depth_ = 0;  // containers open inside the value being skipped
  bool done_ = false;
  ExportData data_;
};

}  // namespace

std::optional<ExportData> read_plain_export_member(std::string_view text, std::string_view key) {
  PlainDocumentReader reader(key);
  if (!nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &reader)) {
    return std::nullopt;
  }
  return reader.take();
}

}  // namespace quillcase::store
