// The import's readers on generated documents: 3,000 argument texts (fixed seed), each a
// valid export document or one changed in the ways a caller could change it, go through the
// readers the import command uses (the reader straight from the text, and the parsed read that
// gives every refusal) and through a reference reader written out plainly below, field by field,
// without the store's description of the records. Outcomes, refusal texts, records and the id
// check must agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "store/document_reader.h"
#include "store/export.h"
#include "store/ids.h"
#include "store/json.h"
#include "store/record_json.h"

namespace quillcase::store {
namespace {

using nlohmann::json;

// ---- The reference reader: the import's reading rules written out record by record.

using Checked = std::expected<void, std::string>;

struct RefField {
  const char* name;
  bool required;
  std::function<Checked(const json&)> read;
};

Checked ref_record(const json& value, const char* record, const std::vector<RefField>& fields) {
  const std::string expected_record = std::string("struct ") + record;
  if (value.is_object()) {
    std::vector<bool> given(fields.size());
    for (const auto& [name, member] : value.items()) {  // ascending byte order of the names
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (name != fields[i].name) continue;
        if (auto read = fields[i].read(member); !read) return read;
        given[i] = true;
      }
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].required && !given[i]) {
        return std::unexpected(std::string("missing field `") + fields[i].name + "`");
      }
    }
    return {};
  }
  if (value.is_array()) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i == value.size()) {
        return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected " +
                               expected_record + " with " + std::to_string(fields.size()) +
                               " elements");
      }
      if (auto read = fields[i].read(value[i]); !read) return read;
    }
    if (value.size() > fields.size()) {
      return std::unexpected("invalid length " + std::to_string(value.size()) +
                             ", expected fewer elements in array");
    }
    return {};
  }
  return std::unexpected(invalid_type_message(value, expected_record));
}

std::function<Checked(const json&)> ref_i64(std::int64_t& out) {
  return [&out](const json& v) -> Checked {
    if (v.is_number_unsigned() &&
        v.get<std::uint64_t>() > std::uint64_t{std::numeric_limits<std::int64_t>::max()}) {
      return std::unexpected("invalid value: integer `" + std::to_string(v.get<std::uint64_t>()) +
                             "`, expected i64");
    }
    if (!v.is_number_integer()) return std::unexpected(invalid_type_message(v, "i64"));
    out = v.get<std::int64_t>();
    return {};
  };
}

std::function<Checked(const json&)> ref_opt_i64(std::optional<std::int64_t>& out) {
  return [&out](const json& v) -> Checked {
    if (v.is_null()) return {};
    std::int64_t id = 0;
    if (auto read = ref_i64(id)(v); !read) return read;
    out = id;
    return {};
  };
}

std::function<Checked(const json&)> ref_string(std::string& out) {
  return [&out](const json& v) -> Checked {
    if (!v.is_string()) return std::unexpected(invalid_type_message(v, "a string"));
    out = v.get<std::string>();
    return {};
  };
}

std::function<Checked(const json&)> ref_opt_string(std::optional<std::string>& out) {
  return [&out](const json& v) -> Checked {
    if (v.is_null()) return {};
    std::string text;
    if (auto read = ref_string(text)(v); !read) return read;
    out = std::move(text);
    return {};
  };
}

template <typename T>
std::function<Checked(const json&)> ref_list(std::vector<T>& out,
                                             std::function<Checked(const json&, T&)> element) {
  return [&out, element](const json& v) -> Checked {
    if (!v.is_array()) return std::unexpected(invalid_type_message(v, "a sequence"));
    out.clear();
    for (const json& e : v) {
      if (auto read = element(e, out.emplace_back()); !read) return read;
    }
    return {};
  };
}

Checked ref_version(const json& v, Version& out) {
  return ref_record(v, "Version",
                    {{"id", true, ref_i64(out.id)},
                     {"prompt_id", true, ref_i64(out.prompt_id)},
                     {"version", true, ref_string(out.version)},
                     {"content", true, ref_string(out.content)},
                     {"created_at", true, ref_string(out.created_at)},
                     {"parent_version_id", false, ref_opt_i64(out.parent_version_id)}});
}

Checked ref_prompt(const json& v, PromptWithVersions& out) {
  auto pinned = [&out](const json& b) -> Checked {
    if (!b.is_boolean()) return std::unexpected(invalid_type_message(b, "a boolean"));
    out.pinned = b.get<bool>();
    return {};
  };
  auto tag = [](const json& t, std::string& text) { return ref_string(text)(t); };
  return ref_record(v, "PromptWithVersions",
                    {{"id", true, ref_i64(out.id)},
                     {"name", true, ref_string(out.name)},
                     {"source", false, ref_opt_string(out.source)},
                     {"notes", false, ref_opt_string(out.notes)},
                     {"tags", true, ref_list<std::string>(out.tags, tag)},
                     {"pinned", true, pinned},
                     {"created_at", true, ref_string(out.created_at)},
                     {"updated_at", true, ref_string(out.updated_at)},
                     {"current_version_id", false, ref_opt_i64(out.current_version_id)},
                     {"versions", true, ref_list<Version>(out.versions, ref_version)}});
}

std::expected<ExportData, std::string> ref_document(const json& v) {
  ExportData out;
  auto settings = [&out](const json& map) -> Checked {
    if (!map.is_object()) return std::unexpected(invalid_type_message(map, "a map"));
    out.settings.clear();
    for (const auto& [key, value] : map.items()) {
      if (!value.is_string()) return std::unexpected(invalid_type_message(value, "a string"));
      out.settings[key] = value.get<std::string>();
    }
    return {};
  };
  auto read = ref_record(v, "ExportData",
                         {{"prompts", true, ref_list<PromptWithVersions>(out.prompts, ref_prompt)},
                          {"settings", true, settings},
                          {"export_time", true, ref_string(out.export_time)}});
  if (!read) return std::unexpected(read.error());
  return out;
}

// The first id of the document outside the page's exact range, in document order.
std::optional<std::int64_t> ref_first_unsafe_id(const ExportData& data) {
  std::vector<std::int64_t> ids;
  for (const auto& p : data.prompts) {
    ids.push_back(p.id);
    if (p.current_version_id) ids.push_back(*p.current_version_id);
    for (const auto& v : p.versions) {
      ids.push_back(v.id);
      ids.push_back(v.prompt_id);
      if (v.parent_version_id) ids.push_back(*v.parent_version_id);
    }
  }
  for (std::int64_t id : ids) {
    if (id > kMaxSafeId || id < -kMaxSafeId) return id;
  }
  return std::nullopt;
}

// ---- Outcomes

// A document as comparable text: its prompts in the compact form, its settings sorted, its time.
std::string record_text(const ExportData& data) {
  std::string out;
  {
    JsonWriter writer(out, kCompact);
    writer.begin_array();
    for (const auto& prompt : data.prompts) prompt.write_json(writer);
    writer.end_array();
  }
  const std::map<std::string, std::string> settings(data.settings.begin(), data.settings.end());
  return out + json(settings).dump() + json(data.export_time).dump();
}

// What reading the parsed argument text gave: the document, or "refused: " and the message, or
// that the text is no JSON or holds no `data`.
using Outcome = std::expected<ExportData, std::string>;

template <typename Read>
Outcome outcome(const json& args, Read read) {
  if (args.is_discarded()) return std::unexpected("no JSON");
  if (!args.is_object() || !args.contains("data")) return std::unexpected("no data");
  auto data = read(args["data"]);
  if (!data) return std::unexpected("refused: " + data.error());
  return std::move(*data);
}

std::string describe(const Outcome& outcome) {
  return outcome ? "record: " + record_text(*outcome) : outcome.error();
}

// ---- Generated documents

// A JSON value as text pieces: a scalar's own text, or an object's members in text order (names
// may repeat) or an array's elements. `role` says which record or map an object or array holds.
struct Node {
  enum class Role { value, outer, document, prompt, version, settings, list };
  Role role = Role::value;
  std::string scalar{};  // the JSON text of a scalar
  bool object = false;
  bool array = false;
  std::vector<std::pair<std::string, Node>> members{};
  std::vector<Node> elements{};

  bool is_record() const {
    return role == Role::document || role == Role::prompt || role == Role::version;
  }
};

Node scalar(std::string text) { return Node{.scalar = std::move(text)}; }
Node object(Node::Role role) { return Node{.role = role, .object = true}; }
Node array(Node::Role role) { return Node{.role = role, .array = true}; }

void write(const Node& node, std::string& out, bool spaced) {
  const char* gap = spaced ? "\n  " : "";
  if (node.object) {
    out += '{';
    for (std::size_t i = 0; i < node.members.size(); ++i) {
      out += i ? "," : "";
      out += gap;
      out += json(node.members[i].first).dump();
      out += spaced ? ": " : ":";
      write(node.members[i].second, out, spaced);
    }
    out += '}';
  } else if (node.array) {
    out += '[';
    for (std::size_t i = 0; i < node.elements.size(); ++i) {
      out += i ? "," : "";
      out += gap;
      write(node.elements[i], out, spaced);
    }
    out += ']';
  } else {
    out += node.scalar;
  }
}

class Generator {
 public:
  explicit Generator(std::uint64_t seed) : rng_(seed) {}

  std::uint64_t below(std::uint64_t n) { return rng_() % n; }
  bool chance(int percent) { return below(100) < static_cast<std::uint64_t>(percent); }
  template <typename T>
  const T& pick(const std::vector<T>& from) {
    return from[below(from.size())];
  }

  Node text() {
    static const std::vector<std::string> pieces = {
        "a", "Z", " ", "混合", "é", "\n", "\t", "\"", "\\", "/", "\x01", "\x7f", "😀", "0", "id"};
    std::string value;
    for (std::uint64_t n = below(5); n > 0; --n) value += pick(pieces);
    return scalar(json(value).dump());
  }

  Node id() {
    static const std::vector<std::int64_t> edges = {0,
                                                    1,
                                                    -1,
                                                    kMaxSafeId,
                                                    -kMaxSafeId,
                                                    kMaxSafeId + 1,
                                                    -kMaxSafeId - 1,
                                                    std::numeric_limits<std::int64_t>::max(),
                                                    std::numeric_limits<std::int64_t>::min()};
    if (chance(15)) return scalar(std::to_string(pick(edges)));
    return scalar(std::to_string(static_cast<std::int64_t>(below(2000)) - 100));
  }

  // A value of any type, mostly not the one a field wants.
  Node any(int depth = 0) {
    static const std::vector<std::string> scalars = {"null",
                                                     "true",
                                                     "false",
                                                     "0",
                                                     "-7",
                                                     "1.0",
                                                     "1e3",
                                                     "-0.5",
                                                     "9223372036854775807",
                                                     "9223372036854775808",
                                                     "18446744073709551615",
                                                     "18446744073709551616",
                                                     "\"\"",
                                                     "\"7\"",
                                                     "\"true\"",
                                                     "\"a\\u0000b\""};
    const std::uint64_t kind = below(depth > 1 ? 1 : 8);
    if (kind == 6) {
      Node node = array(Node::Role::value);
      for (std::uint64_t n = below(3); n > 0; --n) node.elements.push_back(any(depth + 1));
      return node;
    }
    if (kind == 7) {
      Node node = object(Node::Role::value);
      for (std::uint64_t n = below(3); n > 0; --n) {
        node.members.emplace_back(pick(std::vector<std::string>{"id", "x", "data"}),
                                  any(depth + 1));
      }
      return node;
    }
    return scalar(pick(scalars));
  }

  // A record in the object form, each optional field left out or null now and then, sometimes
  // with members no field has; or, now and then, in the array form.
  Node record(Node::Role role, std::vector<std::pair<std::string, Node>> fields,
              const std::vector<std::string>& optional) {
    if (chance(4)) {
      Node node = array(role);
      for (auto& [name, value] : fields) node.elements.push_back(std::move(value));
      return node;
    }
    Node node = object(role);
    for (auto& [name, value] : fields) {
      const bool may_go = std::find(optional.begin(), optional.end(), name) != optional.end();
      if (may_go && chance(20)) continue;
      node.members.emplace_back(name, may_go && chance(20) ? scalar("null") : std::move(value));
    }
    if (chance(10)) node.members.emplace_back(pick(kUnknown), any());
    return node;
  }

  Node version() {
    return record(Node::Role::version,
                  {{"id", id()},
                   {"prompt_id", id()},
                   {"version", text()},
                   {"content", text()},
                   {"created_at", text()},
                   {"parent_version_id", id()}},
                  {"parent_version_id"});
  }

  Node prompt() {
    Node tags = array(Node::Role::list);
    for (std::uint64_t n = below(3); n > 0; --n) tags.elements.push_back(text());
    Node versions = array(Node::Role::list);
    for (std::uint64_t n = below(3); n > 0; --n) versions.elements.push_back(version());
    return record(Node::Role::prompt,
                  {{"id", id()},
                   {"name", text()},
                   {"source", text()},
                   {"notes", text()},
                   {"tags", std::move(tags)},
                   {"pinned", scalar(chance(50) ? "true" : "false")},
                   {"created_at", text()},
                   {"updated_at", text()},
                   {"current_version_id", id()},
                   {"versions", std::move(versions)}},
                  {"source", "notes", "current_version_id"});
  }

  Node arguments() {
    Node prompts = array(Node::Role::list);
    for (std::uint64_t n = below(3); n > 0; --n) prompts.elements.push_back(prompt());
    Node settings = object(Node::Role::settings);
    for (std::uint64_t n = below(3); n > 0; --n) {
      settings.members.emplace_back(
          pick(std::vector<std::string>{"k", "version_cleanup_threshold", "", "混"}), text());
    }
    Node outer = object(Node::Role::outer);
    if (chance(10)) outer.members.emplace_back("before", any());
    outer.members.emplace_back("data", record(Node::Role::document,
                                              {{"prompts", std::move(prompts)},
                                               {"settings", std::move(settings)},
                                               {"export_time", text()}},
                                              {}));
    if (chance(10)) outer.members.emplace_back("after", any());
    return outer;
  }

  // Changes one object or array of the tree, or one of its strings.
  void mutate(Node& root) {
    std::vector<Node*> nodes;
    std::function<void(Node&)> collect = [&](Node& node) {
      nodes.push_back(&node);
      for (auto& [name, value] : node.members) collect(value);
      for (Node& element : node.elements) collect(element);
    };
    collect(root);
    // Mostly an object or an array: most scalars are taken as they are.
    Node* picked = pick(nodes);
    for (int tries = 0; tries < 4 && !picked->object && !picked->array; ++tries) {
      picked = pick(nodes);
    }
    Node& node = *picked;
    if (!node.object && !node.array) {
      // A string with bytes that are no UTF-8, or a lone surrogate.
      if (!node.scalar.starts_with('"')) return;
      static const std::vector<std::string> bad = {"\xff", "\xed\xa0\x80", "\xe6\xb7", "\\ud800",
                                                   "\xc0\xaf"};
      node.scalar.insert(1, pick(bad));
      return;
    }
    if (node.array) {
      switch (below(3)) {
        case 0:
          if (!node.elements.empty()) node.elements.pop_back();
          return;
        case 1:
          node.elements.push_back(chance(50) || node.elements.empty() ? any() : node.elements[0]);
          return;
        default:
          if (!node.elements.empty()) node.elements[below(node.elements.size())] = any();
          return;
      }
    }
    auto& members = node.members;
    switch (below(5)) {
      case 0:  // a field missing
        if (!members.empty()) members.erase(members.begin() + below(members.size()));
        return;
      case 1:  // a value of another type
        if (!members.empty()) members[below(members.size())].second = any();
        return;
      case 2:  // a name given again later, with the same value or another
        if (!members.empty()) {
          auto repeated = members[below(members.size())];
          if (chance(50)) repeated.second = any();
          members.insert(members.begin() + below(members.size() + 1), std::move(repeated));
        }
        return;
      case 3:  // the members in another order
        for (std::size_t i = members.size(); i > 1; --i)
          std::swap(members[i - 1], members[below(i)]);
        return;
      default:  // a member no field of this record has, or one of another record's fields
        members.emplace_back(pick(chance(50) ? kUnknown : kOtherFields), any());
        return;
    }
  }

 private:
  // Names no record has, some of them differing only a little from a field's.
  inline static const std::vector<std::string> kUnknown = {"ID",     "id ",   "versions_", "",
                                                           "prompt", "extra", "Data"};
  inline static const std::vector<std::string> kOtherFields = {"content", "version", "id",
                                                               "tags",    "data",    "prompts"};
  std::mt19937_64 rng_;
};

// Whether the reader straight from the text must read it: every record in the object form,
// no field of a record named twice, `data` named once (other members may repeat: they are
// skipped every time), and every settings value a string, also one that a later one replaces.
bool plain_form(const Node& node) {
  using Role = Node::Role;
  static const std::map<Role, std::vector<std::string>> kCounted = {
      {Role::outer, {"data"}},
      {Role::document, {"prompts", "settings", "export_time"}},
      {Role::prompt,
       {"id", "name", "source", "notes", "tags", "pinned", "created_at", "updated_at",
        "current_version_id", "versions"}},
      {Role::version, {"id", "prompt_id", "version", "content", "created_at", "parent_version_id"}},
  };
  if (node.is_record() && node.array) return false;
  if (node.role == Role::settings && node.object) {
    for (const auto& [name, value] : node.members) {
      if (!value.scalar.starts_with('"')) return false;
    }
  }
  if (auto counted = kCounted.find(node.role); node.object && counted != kCounted.end()) {
    std::vector<std::string> names;
    for (const auto& [name, value] : node.members) {
      if (std::find(counted->second.begin(), counted->second.end(), name) ==
          counted->second.end()) {
        continue;
      }
      if (std::find(names.begin(), names.end(), name) != names.end()) return false;
      names.push_back(name);
    }
  }
  for (const auto& [name, value] : node.members) {
    if (!plain_form(value)) return false;
  }
  for (const Node& element : node.elements) {
    if (!plain_form(element)) return false;
  }
  return true;
}

TEST(DocumentReaders, AgreeWithTheReferenceOnGeneratedDocuments) {
  Generator gen(20240917);
  constexpr int kDocuments = 3000;
  int read_plain = 0, refused = 0, unchanged = 0;
  for (int n = 0; n < kDocuments; ++n) {
    Node args = gen.arguments();
    const bool keep = gen.chance(25);
    if (!keep) {
      for (std::uint64_t m = 1 + gen.below(3); m > 0; --m) gen.mutate(args);
    }
    unchanged += keep;
    std::string text;
    write(args, text, gen.chance(30));
    const bool cut = gen.chance(2);
    if (cut) text.resize(gen.below(text.size()));  // cut short
    const bool trailing = gen.chance(1);
    if (trailing) text += " x";  // something after the value
    SCOPED_TRACE("document " + std::to_string(n) + ": " + text);

    const json parsed = json::parse(text, nullptr, false);
    const Outcome reference = outcome(parsed, ref_document);
    const Outcome tree = outcome(parsed, ExportData::from_json);
    const std::string expected = describe(reference);
    ASSERT_EQ(describe(tree), expected);
    if (keep && !cut && !trailing) {
      ASSERT_TRUE(reference) << expected;
    }
    refused += expected.starts_with("refused: ");

    // The reader straight from the text gives what the parsed read gives, or leaves the text to it;
    // a plain document it always reads itself.
    const std::optional<ExportData> plain = read_plain_export_member(text, "data");
    if (plain) {
      ++read_plain;
      ASSERT_EQ(describe(*plain), expected);
    } else {
      ASSERT_FALSE(reference && plain_form(args)) << "a plain document left to the parsed read";
    }

    // The import's id check names the first id outside the page's range, in document order.
    if (!tree) continue;
    const auto checked = check_id_range(*tree);
    const auto unsafe = ref_first_unsafe_id(*reference);
    ASSERT_EQ(checked.has_value(), !unsafe);
    if (unsafe) {
      EXPECT_EQ(checked.error().text(), id_out_of_range(*unsafe).text());
    }
  }
  // The seed gives every kind of outcome in number.
  EXPECT_GT(read_plain, kDocuments / 5);
  EXPECT_GT(refused, kDocuments / 5);
  EXPECT_GT(unchanged, kDocuments / 5);
}

}  // namespace
}  // namespace quillcase::store
