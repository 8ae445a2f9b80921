// Fuzz target: the import's two readers of an export document against each other. Every input is
// the import's argument text. Whatever the fast reader reads, the tree reader must read too, into
// the same records; the import as a whole must answer exactly as the tree reader alone (the same
// records, or the same refusal text); and a document the export writes is always one the fast
// reader reads. A divergence prints both sides and aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <tuple>

#include "fuzz/import_readers.h"

namespace quillcase::fuzzing {
namespace {

bool same_versions(const store::Version& a, const store::Version& b) {
  return std::tie(a.id, a.prompt_id, a.version, a.content, a.created_at, a.parent_version_id) ==
         std::tie(b.id, b.prompt_id, b.version, b.content, b.created_at, b.parent_version_id);
}

bool same_prompts(const store::PromptWithVersions& a, const store::PromptWithVersions& b) {
  if (std::tie(a.id, a.name, a.source, a.notes, a.tags, a.pinned, a.created_at, a.updated_at,
               a.current_version_id) != std::tie(b.id, b.name, b.source, b.notes, b.tags, b.pinned,
                                                 b.created_at, b.updated_at,
                                                 b.current_version_id)) {
    return false;
  }
  if (a.versions.size() != b.versions.size()) return false;
  for (std::size_t i = 0; i < a.versions.size(); ++i) {
    if (!same_versions(a.versions[i], b.versions[i])) return false;
  }
  return true;
}

// Every field compared byte for byte (the settings as a map: their order means nothing).
bool same_records(const store::ExportData& a, const store::ExportData& b) {
  if (a.export_time != b.export_time || a.settings != b.settings) return false;
  if (a.prompts.size() != b.prompts.size()) return false;
  for (std::size_t i = 0; i < a.prompts.size(); ++i) {
    if (!same_prompts(a.prompts[i], b.prompts[i])) return false;
  }
  return true;
}

bool same_outcome(const ReadDocument& a, const ReadDocument& b) {
  if (a.has_value() != b.has_value()) return false;
  return a ? same_records(*a, *b) : a.error() == b.error();
}

// What one side read, for the report: its records as the export writes them, or its refusal.
std::string describe(const ReadDocument& document) {
  return document ? "records " + document->to_json() : "refusal \"" + document.error() + '"';
}

[[noreturn]] void diverge(const char* what, std::string_view text, const ReadDocument& first,
                          const ReadDocument& second) {
  std::fprintf(stderr,
               "readers diverge: %s\n  argument text (%zu bytes): %.*s\n  first:  %s\n  second: "
               "%s\n",
               what, text.size(), static_cast<int>(text.size()), text.data(),
               describe(first).c_str(), describe(second).c_str());
  std::abort();
}

// Returns what the tree reader read.
ReadDocument check(std::string_view text) {
  ReadDocument tree = read_with_tree_reader(text);
  if (auto fast = read_with_fast_reader(text)) {
    const ReadDocument fast_read(std::move(*fast));
    if (!same_outcome(fast_read, tree)) {
      diverge("the fast reader read what the tree reader does not (fast, tree)", text, fast_read,
              tree);
    }
  }
  const ReadDocument import = read_as_import(text);
  if (!same_outcome(import, tree)) {
    diverge("the import answers unlike the tree reader (import, tree)", text, import, tree);
  }
  return tree;
}

// A document the export writes from records the tree reader read: the fast reader must read it
// itself (it is plain throughout) and agree with the tree reader on it.
void check_written(const store::ExportData& records) {
  const std::string written = "{\"data\":" + records.to_json() + '}';
  const ReadDocument tree = read_with_tree_reader(written);
  auto fast = read_with_fast_reader(written);
  if (!fast) {
    diverge("the fast reader leaves a written document to the tree reader (tree, tree)", written,
            tree, tree);
  }
  const ReadDocument fast_read(std::move(*fast));
  if (!same_outcome(fast_read, tree)) {
    diverge("the readers read a written document differently (fast, tree)", written, fast_read,
            tree);
  }
}

}  // namespace
}  // namespace quillcase::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillcase::fuzzing;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const ReadDocument tree = check(text)) check_written(*tree);
  return 0;
}
