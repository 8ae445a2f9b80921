// Writing a whole file so that a failure never destroys what was at the path before.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quillcase::commands {

// The I/O error text for an operating-system error code: its message without trailing white
// space, then " (os error {code})".
std::string os_error_text(int code);

inline constexpr std::string_view kWriteZero = "failed to write whole buffer";
inline constexpr std::string_view kNulInFileName = "file name contained an unexpected NUL byte";
inline constexpr std::string_view kLibraryFile = "the library's own database cannot be overwritten";

// How long a write into a pipe waits for its reader to take any byte before it gives up.
inline constexpr std::chrono::milliseconds kPipeStallLimit{10000};

// Makes `bytes` the whole content of the file at `path`, durably. The bytes go to a new file in
// the same folder, which is synced, renamed over the path, and then the folder is synced, so an
// earlier file there stays whole until the new content is complete and on the disk. The new
// file has no name until it is whole and synced (where the file system and /proc allow; else it
// is a named file from the start), so a process ended while writing leaves nothing beside the
// path. Only when the folder takes no new file (no permission, read-only) while the file there
// may be written is it written in place (and synced). A symbolic link at the path is followed,
// also to a file that does not exist yet, which is then created while the link stays; the
// refusals below apply to where it leads. A device or pipe there is written into directly, a
// pipe only while it has a reader and while that reader takes bytes: `stall_limit` without
// progress fails it with the text of ETIMEDOUT. A replaced file keeps its permission bits (and
// its owner where that is allowed); a new one gets 0666 less the umask. No folder is created.
// Refused without writing: a path holding a NUL, and the file `database` or its side files
// (-journal, -wal, -shm). The error is the I/O error text or one of those refusals.
std::expected<void, std::string> write_file_replacing(
    const std::filesystem::path& path, std::string_view bytes,
    const std::filesystem::path& database, std::chrono::milliseconds stall_limit = kPipeStallLimit);

}  // namespace quillcase::commands
