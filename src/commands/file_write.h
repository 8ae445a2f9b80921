// Writing a whole file so that a failure never destroys what was at the path before.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quillcase::commands {

// The I/O error text for an operating-system error code: its message without trailing white
// space, then " (os error {code})".
std::string os_error_text(int code);

inline constexpr std::string_view kWriteZero = "failed to write whole buffer";

// Makes `bytes` the whole content of the file at `path`. The bytes go to a new file in the same
// folder, which is then renamed over the path, so an earlier file there stays whole until the
// new content is complete. A symbolic link at the path is followed; a device or pipe there is
// written into directly. A replaced file keeps its permission bits (and its owner where that
// is allowed); a new one gets 0666 less the umask. No folder is created. The error is the I/O
// error text.
std::expected<void, std::string> write_file_replacing(const std::filesystem::path& path,
                                                      std::string_view bytes);

}  // namespace quillcase::commands
