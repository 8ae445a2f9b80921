#include "store/document_reader.h"

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace quillcase::store {

namespace {

// The containers the reader is inside, innermost last.
enum class Frame : std::uint8_t {
  outer,
  document,
  prompts,
  prompt,
  tags,
  versions,
  version,
  settings
};

// What the next value is for.
enum class Slot : std::uint8_t {
  none,  // a member name comes next
  outer,
  skip,  // a value nobody reads: any JSON value
  data,
  prompts,
  settings,
  export_time,
  prompt,
  prompt_id,
  name,
  source,
  notes,
  tags,
  pinned,
  prompt_created_at,
  updated_at,
  current_version_id,
  versions,
  tag,
  version,
  version_id,
  version_prompt_id,
  version_text,
  content,
  version_created_at,
  parent_version_id,
  setting,
};

struct FieldName {
  std::string_view name;
  Slot slot;
};

// Field names in field order; a record's bit for a field is its index here.
constexpr FieldName kDocumentFields[] = {
    {"prompts", Slot::prompts}, {"settings", Slot::settings}, {"export_time", Slot::export_time}};
constexpr FieldName kPromptFields[] = {
    {"id", Slot::prompt_id},
    {"name", Slot::name},
    {"source", Slot::source},
    {"notes", Slot::notes},
    {"tags", Slot::tags},
    {"pinned", Slot::pinned},
    {"created_at", Slot::prompt_created_at},
    {"updated_at", Slot::updated_at},
    {"current_version_id", Slot::current_version_id},
    {"versions", Slot::versions},
};
constexpr FieldName kVersionFields[] = {
    {"id", Slot::version_id},
    {"prompt_id", Slot::version_prompt_id},
    {"version", Slot::version_text},
    {"content", Slot::content},
    {"created_at", Slot::version_created_at},
    {"parent_version_id", Slot::parent_version_id},
};
// The fields each record must have (bits as above): all three; all but source, notes and
// current_version_id; all but parent_version_id.
constexpr unsigned kDocumentRequired = 0b111;
constexpr unsigned kPromptRequired = 0b1011110011;
constexpr unsigned kVersionRequired = 0b011111;

// A nlohmann SAX handler that fills the records as the parser goes. Every callback returns false
// (which ends the parse) at the first thing that is not plainly right, so the read gives up
// instead of deciding what a refusal would say.
class PlainDocumentReader {
 public:
  explicit PlainDocumentReader(std::string_view key) : key_(key) {}

  std::optional<ExportData> take() {
    if (!done_) return std::nullopt;
    return std::move(data_);
  }

  bool null() {
    if (skipping()) return skip_scalar();
    switch (slot_) {
      case Slot::source:
      case Slot::notes:
      case Slot::current_version_id:
      case Slot::parent_version_id:
        return value_done();  // none, as the record starts
      default:
        return false;
    }
  }

  bool boolean(bool value) {
    if (skipping()) return skip_scalar();
    if (slot_ != Slot::pinned) return false;
    prompt_.pinned = value;
    return value_done();
  }

  bool number_integer(std::int64_t value) {
    if (skipping()) return skip_scalar();
    return integer(value);
  }

  bool number_unsigned(std::uint64_t value) {
    if (skipping()) return skip_scalar();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    return integer(static_cast<std::int64_t>(value));
  }

  // A number with a fraction or an exponent is no integer, even when whole.
  bool number_float(double, const std::string&) { return skipping() && skip_scalar(); }

  bool string(std::string& value) {
    if (skipping()) return skip_scalar();
    switch (slot_) {
      case Slot::export_time:
        data_.export_time = std::move(value);
        break;
      case Slot::name:
        prompt_.name = std::move(value);
        break;
      case Slot::source:
        prompt_.source = std::move(value);
        break;
      case Slot::notes:
        prompt_.notes = std::move(value);
        break;
      case Slot::prompt_created_at:
        prompt_.created_at = std::move(value);
        break;
      case Slot::updated_at:
        prompt_.updated_at = std::move(value);
        break;
      case Slot::tag:
        prompt_.tags.push_back(std::move(value));
        break;
      case Slot::version_text:
        version_.version = std::move(value);
        break;
      case Slot::content:
        version_.content = std::move(value);
        break;
      case Slot::version_created_at:
        version_.created_at = std::move(value);
        break;
      case Slot::setting:
        // A name given twice keeps its last value, as in a parsed object.
        data_.settings.insert_or_assign(std::move(setting_), std::move(value));
        break;
      default:
        return false;
    }
    return value_done();
  }

  bool binary(nlohmann::json::binary_t&) { return false; }

  bool start_object(std::size_t) {
    if (skipping()) return enter_skipped();
    switch (slot_) {
      case Slot::outer:
        return open(Frame::outer);
      case Slot::data:
        if (seen_data_) return false;  // two members of that name: the parsed object keeps the last
        seen_data_ = true;
        return open(Frame::document);
      case Slot::settings:
        return open(Frame::settings);
      case Slot::prompt:
        prompt_ = PromptWithVersions{};
        prompt_given_ = 0;
        return open(Frame::prompt);
      case Slot::version:
        version_ = Version{};
        version_given_ = 0;
        return open(Frame::version);
      default:
        return false;
    }
  }

  bool key(std::string& name) {
    if (skipping()) return true;
    switch (frames_.back()) {
      case Frame::outer:
        slot_ = name == key_ ? Slot::data : Slot::skip;
        break;
      case Frame::document:
        return field(kDocumentFields, document_given_, name);
      case Frame::prompt:
        return field(kPromptFields, prompt_given_, name);
      case Frame::version:
        return field(kVersionFields, version_given_, name);
      case Frame::settings:
        setting_ = std::move(name);
        slot_ = Slot::setting;
        break;
      default:
        return false;
    }
    return true;
  }

  bool end_object() {
    if (skip_depth_ > 0) return --skip_depth_ == 0 ? value_done() : true;
    const Frame frame = frames_.back();
    frames_.pop_back();
    switch (frame) {
      case Frame::document:
        if ((document_given_ & kDocumentRequired) != kDocumentRequired) return false;
        done_ = true;
        break;
      case Frame::prompt:
        if ((prompt_given_ & kPromptRequired) != kPromptRequired) return false;
        data_.prompts.push_back(std::move(prompt_));
        break;
      case Frame::version:
        if ((version_given_ & kVersionRequired) != kVersionRequired) return false;
        prompt_.versions.push_back(std::move(version_));
        break;
      default:
        break;
    }
    return value_done();
  }

  bool start_array(std::size_t) {
    if (skipping()) return enter_skipped();
    switch (slot_) {
      case Slot::prompts:
        return open(Frame::prompts);
      case Slot::tags:
        return open(Frame::tags);
      case Slot::versions:
        return open(Frame::versions);
      default:
        return false;  // a record in the array form, or a value of another type
    }
  }

  bool end_array() {
    if (skip_depth_ > 0) return --skip_depth_ == 0 ? value_done() : true;
    frames_.pop_back();
    return value_done();
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  // Inside a value that is skipped (a member nobody reads), or at the start of one.
  bool skipping() const { return skip_depth_ > 0 || slot_ == Slot::skip; }
  // A scalar inside a skipped value, or the whole skipped value.
  bool skip_scalar() { return skip_depth_ > 0 || value_done(); }
  bool enter_skipped() {
    ++skip_depth_;
    return true;
  }

  bool open(Frame frame) {
    frames_.push_back(frame);
    slot_ = frame == Frame::prompts    ? Slot::prompt
            : frame == Frame::tags     ? Slot::tag
            : frame == Frame::versions ? Slot::version
                                       : Slot::none;
    return true;
  }

  // A member of a record: the field of that name (given once), or a member that is skipped.
  template <std::size_t N>
  bool field(const FieldName (&fields)[N], unsigned& given, const std::string& name) {
    for (std::size_t i = 0; i < N; ++i) {
      if (fields[i].name != name) continue;
      if (given & (1u << i)) return false;  // given twice: the parsed object keeps the last
      given |= 1u << i;
      slot_ = fields[i].slot;
      return true;
    }
    slot_ = Slot::skip;
    return true;
  }

  bool integer(std::int64_t value) {
    switch (slot_) {
      case Slot::prompt_id:
        prompt_.id = value;
        break;
      case Slot::current_version_id:
        prompt_.current_version_id = value;
        break;
      case Slot::version_id:
        version_.id = value;
        break;
      case Slot::version_prompt_id:
        version_.prompt_id = value;
        break;
      case Slot::parent_version_id:
        version_.parent_version_id = value;
        break;
      default:
        return false;
    }
    return value_done();
  }

  // A whole value has been read: the next one is an element of the same array, or a member name.
  bool value_done() {
    if (frames_.empty()) {
      slot_ = Slot::none;
      return true;
    }
    switch (frames_.back()) {
      case Frame::prompts:
        slot_ = Slot::prompt;
        break;
      case Frame::tags:
        slot_ = Slot::tag;
        break;
      case Frame::versions:
        slot_ = Slot::version;
        break;
      default:
        slot_ = Slot::none;
    }
    return true;
  }

  std::string_view key_;
  std::vector<Frame> frames_;
  Slot slot_ = Slot::outer;
  int skip_depth_ = 0;  // containers open inside the value being skipped
  bool seen_data_ = false;
  bool done_ = false;
  ExportData data_;
  unsigned document_given_ = 0;
  PromptWithVersions prompt_;
  unsigned prompt_given_ = 0;
  Version version_;
  unsigned version_given_ = 0;
  std::string setting_;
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
