// The read-only table of the page's files as embedded in the executable: one Brotli stream per
// file under its key ("/index.html", "/assets/..."), plus the script hashes beside it.
// Thread rule: immutable after construction; any thread may read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace quillcase::host {

struct AssetEntry {
  std::string_view key;
  const std::uint8_t* data;  // the Brotli stream
  std::size_t size;
};

enum class CspHashKind { Script, Style };

struct CspHash {
  CspHashKind kind;
  std::string_view text;  // "'sha256-...='"
};

struct PageHashes {
  std::string_view page;
  std::span<const CspHash> hashes;
};

class AssetTable {
 public:
  AssetTable() = default;
  // `entries` must be sorted by key.
  AssetTable(std::span<const AssetEntry> entries, std::span<const CspHash> global_hashes,
             std::span<const PageHashes> page_hashes)
      : entries_(entries), global_hashes_(global_hashes), page_hashes_(page_hashes) {}

  // The file's bytes, decompressed afresh on every call; nothing for an unknown key or a
  // stream that does not decompress.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;
  bool contains(std::string_view key) const;
  std::span<const AssetEntry> entries() const { return entries_; }
  std::span<const CspHash> global_hashes() const { return global_hashes_; }
  std::span<const PageHashes> page_hashes() const { return page_hashes_; }
  // The global script hashes in their order, then the page's own.
  std::vector<CspHash> csp_hashes(std::string_view page) const;

 private:
  const AssetEntry* find(std::string_view key) const;

  std::span<const AssetEntry> entries_;
  std::span<const CspHash> global_hashes_;
  std::span<const PageHashes> page_hashes_;
};

}  // namespace quillcase::host
