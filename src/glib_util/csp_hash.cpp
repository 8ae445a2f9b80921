/*
 * Builds a Content-Security-Policy hash source for some bytes: the SHA-256 digest, base64-encoded,
 * in the form 'sha256-…' with single quotes.
 */
#include "glib_util/csp_hash.h"

#include <glib.h>

#include "glib_util/glib_handle.h"

namespace quillcase {

std::string csp_hash_text(std::string_view bytes) {
  const Handle<GChecksum*, ReleaseWith<g_checksum_free>> checksum(
      g_checksum_new(G_CHECKSUM_SHA256));
  g_checksum_update(checksum.get(), reinterpret_cast<const guchar*>(bytes.data()),
                    static_cast<gssize>(bytes.size()));
  // A SHA-256 digest is 32 bytes. `length` goes in as the buffer size and comes back as the count
  // written.
  guint8 digest[32];
  gsize length = sizeof digest;
  g_checksum_get_digest(checksum.get(), digest, &length);
  return "'sha256-" + take_text(g_base64_encode(digest, length)) + "'";
}

}  // namespace quillcase
