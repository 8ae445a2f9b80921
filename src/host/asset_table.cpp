/*
 * Finds embedded files by key and decompresses their Brotli streams on demand, and collects the
 * script hashes that apply to a page. Lookup is a binary search over the entry span, so it is
 * correct only for the key order the constructor requires.
 */
#include "host/asset_table.h"

#include <brotli/decode.h>

#include <algorithm>

#include "util/handle.h"

namespace quillcase::host {

const AssetEntry* AssetTable::find(std::string_view key) const {
  // lower_bound relies on entries_ being sorted by key; in an unsorted table a present key can be
  // missed.
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  if (it == entries_.end() || it->key != key) return nullptr;
  return &*it;
}

bool AssetTable::contains(std::string_view key) const { return find(key) != nullptr; }

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view key) const {
  const AssetEntry* entry = find(key);
  if (entry == nullptr) return std::nullopt;

  // The decoder state is destroyed on every return path, failures included.
  const Handle<BrotliDecoderState*, ReleaseWith<BrotliDecoderDestroyInstance>> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return std::nullopt;
  std::vector<std::uint8_t> out;
  std::size_t available_in = entry->size;
  const std::uint8_t* next_in = entry->data;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  std::uint8_t chunk[16384];
  // Each pass lets the decoder write up to 16 KiB into chunk and appends what it wrote; the loop
  // goes on only while it reports that it needs more output room.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t available_out = sizeof chunk;
    std::uint8_t* next_out = chunk;
    result = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
    out.insert(out.end(), chunk, next_out);
  }
  // A truncated stream asks for more input, a bad one reports an error: both give nothing.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  return out;
}

std::vector<CspHash> AssetTable::csp_hashes(std::string_view page) const {
  // Every PageHashes entry naming this page adds its hashes, so two entries for one page both
  // contribute.
  std::vector<CspHash> hashes(global_hashes_.begin(), global_hashes_.end());
  for (const PageHashes& p : page_hashes_) {
    if (p.page == page) hashes.insert(hashes.end(), p.hashes.begin(), p.hashes.end());
  }
  return hashes;
}

}  // namespace quillcase::host
