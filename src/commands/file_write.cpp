#include "commands/file_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>

namespace quillcase::commands {

namespace {

std::unexpected<std::string> failure(int code) { return std::unexpected(os_error_text(code)); }

// The file a symbolic link at `path` leads to; the path itself for anything else.
std::filesystem::path resolve_link(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return path;
  return std::filesystem::path(resolved);
}

// Creates a new, empty file beside `target`; the mode is 0666 less the umask.
std::expected<int, int> create_temporary(const std::filesystem::path& target,
                                         std::filesystem::path& temporary) {
  static std::atomic<unsigned> counter{0};
  std::random_device seed;
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = target;
    temporary.replace_filename(fmt::format(".{}.{}-{}-{:08x}.tmp", target.filename().native(),
                                           ::getpid(), counter++, seed()));
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return std::unexpected(errno);
  }
  return std::unexpected(EEXIST);
}

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return failure(errno);
    }
    if (written == 0) return std::unexpected(std::string(kWriteZero));
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

std::expected<void, std::string> write_in_place(const std::filesystem::path& path,
                                                std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return failure(errno);
  auto written = write_all(fd, bytes);
  if (::close(fd) != 0 && written) written = failure(errno);
  return written;
}

}  // namespace

std::string os_error_text(int code) {
  char buffer[256];
  std::string message = ::strerror_r(code, buffer, sizeof buffer);
  while (!message.empty() && std::strchr(" \t\n\v\f\r", message.back()) != nullptr) {
    message.pop_back();
  }
  return fmt::format("{} (os error {})", message, code);
}

std::expected<void, std::string> write_file_replacing(const std::filesystem::path& path,
                                                      std::string_view bytes) {
  if (!path.has_filename()) {
    // No file name to put a new file beside (empty path, trailing slash): opening it fails
    // with the system's own reason and creates nothing.
    return write_in_place(path, bytes);
  }

  const std::filesystem::path target = resolve_link(path);
  struct stat existing {};
  const bool found = ::stat(target.c_str(), &existing) == 0;
  if (found && S_ISDIR(existing.st_mode)) return failure(EISDIR);
  // A device, pipe or socket at the path is written into, as a plain write would; renaming a
  // file over it would replace the device itself.
  if (found && !S_ISREG(existing.st_mode)) return write_in_place(target, bytes);
  const bool replacing = found;
  // A file we may not write stays as it is, as it would with a write in place.
  if (replacing && ::access(target.c_str(), W_OK) != 0) return failure(errno);

  std::filesystem::path temporary;
  auto created = create_temporary(target, temporary);
  if (!created) return failure(created.error());
  const int fd = *created;

  auto written = [&]() -> std::expected<void, std::string> {
    if (replacing) {
      // Keeping the owner only works with the right to do so; without it the writer owns it.
      // The owner goes first, since changing it may clear set-id bits of the mode.
      (void)!::fchown(fd, existing.st_uid, existing.st_gid);
      if (::fchmod(fd, existing.st_mode & 07777) != 0) return failure(errno);
    }
    if (auto done = write_all(fd, bytes); !done) return done;
    if (::fsync(fd) != 0) return failure(errno);
    return {};
  }();
  const int close_result = ::close(fd);
  const int close_errno = errno;
  if (written && close_result != 0) written = failure(close_errno);
  if (written && ::rename(temporary.c_str(), target.c_str()) != 0) written = failure(errno);
  if (!written) ::unlink(temporary.c_str());
  return written;
}

}  // namespace quillcase::commands
