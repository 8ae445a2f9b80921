#include "commands/file_write.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <random>
#include <system_error>

#include "util/handle.h"
#include "util/try.h"

namespace quillcase::commands {

namespace {

std::unexpected<std::string> failure(int code) { return std::unexpected(os_error_text(code)); }

using FileDescriptor = Handle<int, ReleaseWith<::close>, -1>;

// Closes the descriptor now: 0, or the errno of a failed close (a delayed write error may only
// show there, so the writers check it).
int close_now(FileDescriptor& fd) { return ::close(fd.release()) == 0 ? 0 : errno; }

// As many links as the system follows in one path before it answers ELOOP.
constexpr int kMaxLinks = 40;

// Where a symbolic link at `path` leads, through links to links, whether or not a file is there
// yet: an open for writing follows the link and creates its target, so the export writes there
// too and the link stays. The path itself for anything that is no link.
std::expected<std::filesystem::path, int> resolve_link(const std::filesystem::path& path) {
  std::filesystem::path current = path;
  for (int links = 0; links <= kMaxLinks; ++links) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
    std::error_code error;
    const std::filesystem::path next = std::filesystem::read_symlink(current, error);
    if (error) return std::unexpected(error.value());
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  return std::unexpected(ELOOP);
}

// Makes the entries of the folder that holds `file` durable, so a file renamed into it is found
// there after a power cut. A folder we may not open for reading cannot be synced and is left
// as it is (the rename has happened); a file system that cannot sync a folder says EINVAL.
std::expected<void, std::string> sync_folder_of(const std::filesystem::path& file) {
  std::filesystem::path folder = file.parent_path();
  if (folder.empty()) folder = ".";
  FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return {};
  if (::fsync(fd.get()) != 0 && errno != EINVAL) return failure(errno);
  return {};
}

// A name for a new file beside `target`, not taken yet when it was made. It has the same short
// length whatever the target's name, so any name the folder takes also leaves room for it.
std::filesystem::path temporary_beside(const std::filesystem::path& target) {
  static std::atomic<unsigned> counter{0};
  std::random_device seed;
  std::filesystem::path temporary = target;
  temporary.replace_filename(fmt::format(".quillcase-{:08x}{:08x}.tmp", seed(), counter++));
  return temporary;
}

// How many names a new file beside the target tries before it gives up with EEXIST.
constexpr int kNameAttempts = 100;

// Creates a new, empty file beside `target`, named `temporary`; the mode is 0666 less the
// umask.
std::expected<FileDescriptor, int> create_temporary(const std::filesystem::path& target,
                                                    std::filesystem::path& temporary) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    temporary = temporary_beside(target);
    FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd) return fd;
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

// Writes all of `bytes` to the non-blocking descriptor of a pipe, waiting while the pipe is
// full; a wait of `stall_limit` without a byte taken ends it with ETIMEDOUT.
std::expected<void, std::string> write_all_waiting(int fd, std::string_view bytes,
                                                   std::chrono::milliseconds stall_limit) {
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + stall_limit;
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
      deadline = Clock::now() + stall_limit;
      continue;
    }
    if (written == 0) return std::unexpected(std::string(kWriteZero));
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return failure(errno);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return failure(ETIMEDOUT);
    // Ready for writing once the reader has taken bytes; an error (the reader gone) shows in
    // the next write.
    pollfd ready{fd, POLLOUT, 0};
    if (::poll(&ready, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
      return failure(errno);
    }
  }
  return {};
}

// A FIFO is opened without waiting for a reader: with none, the open fails at once (ENXIO)
// instead of holding the thread for good. With one, the write waits while the pipe is full, so
// a document larger than the pipe's buffer is written whole, but only as long as the reader
// keeps reading: `stall_limit` without progress fails it. SIGPIPE from a reader that goes away
// is held back on this thread (the write then fails with EPIPE) rather than ending the process.
std::expected<void, std::string> write_to_fifo(const std::filesystem::path& path,
                                               std::string_view bytes,
                                               std::chrono::milliseconds stall_limit) {
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return failure(errno);
  sigset_t pipe_signal;
  sigset_t previous;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
  std::expected<void, std::string> written = write_all_waiting(fd.get(), bytes, stall_limit);
  if (!sigismember(&previous, SIGPIPE)) {
    // Take the SIGPIPE that a failed write left pending before unblocking it.
    const timespec no_wait{};
    while (::sigtimedwait(&pipe_signal, nullptr, &no_wait) > 0) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (const int code = close_now(fd); code != 0 && written) written = failure(code);
  return written;
}

// True when `target` (links followed) is the database file or, by its inode or by its name in
// the database's folder, one of the side files SQLite keeps beside it. Writing any of them would
// destroy the library (a foreign journal would even be played back into it at the next open).
bool is_library_file(const std::filesystem::path& target, const std::filesystem::path& database) {
  if (database.empty()) return false;
  auto same_file = [](const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
  };
  struct stat target_info {};
  const bool target_found = ::stat(target.c_str(), &target_info) == 0;
  struct stat folder_info {};
  struct stat database_folder_info {};
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  const bool same_folder = ::stat(folder.c_str(), &folder_info) == 0 &&
                           ::stat(database.parent_path().c_str(), &database_folder_info) == 0 &&
                           same_file(folder_info, database_folder_info);
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    std::filesystem::path file = database;
    file += suffix;
    struct stat info {};
    if (target_found && ::stat(file.c_str(), &info) == 0 && same_file(info, target_info)) {
      return true;
    }
    if (same_folder && target.filename() == file.filename()) return true;
  }
  return false;
}

// Writes the file itself (or the device there). A regular file is synced before it is closed;
// its entry in the folder is not new, so the folder needs no sync.
std::expected<void, std::string> write_in_place(const std::filesystem::path& path,
                                                std::string_view bytes) {
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return failure(errno);
  auto written = [&]() -> std::expected<void, std::string> {
    QUILLCASE_TRY(write_all(fd.get(), bytes));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return failure(errno);
    if (S_ISREG(info.st_mode) && ::fsync(fd.get()) != 0) return failure(errno);
    return {};
  }();
  if (const int code = close_now(fd); code != 0 && written) written = failure(code);
  return written;
}

// Gives the new file `fd` the permission bits (and, where allowed, the owner) of the file it
// replaces, when there is one, then writes `bytes` into it and syncs it.
std::expected<void, std::string> fill(int fd, std::string_view bytes, const struct stat* replaced) {
  if (replaced != nullptr) {
    // Keeping the owner only works with the right to do so; without it the writer owns it. The
    // owner goes first, since changing it may clear set-id bits of the mode.
    (void)!::fchown(fd, replaced->st_uid, replaced->st_gid);
    if (::fchmod(fd, replaced->st_mode & 07777) != 0) return failure(errno);
  }
  QUILLCASE_TRY(write_all(fd, bytes));
  if (::fsync(fd) != 0) return failure(errno);
  return {};
}

// Gives the unnamed file `fd` a name beside `target`, stored in `temporary`: through its
// /proc/self/fd entry, which any process may link, or else through the descriptor itself,
// which only some may. False when neither works.
bool link_beside(int fd, const std::filesystem::path& target, std::filesystem::path& temporary) {
  const std::string by_descriptor = fmt::format("/proc/self/fd/{}", fd);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    temporary = temporary_beside(target);
    if (::linkat(AT_FDCWD, by_descriptor.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) ==
        0) {
      return true;
    }
    if (errno != EEXIST && ::linkat(fd, "", AT_FDCWD, temporary.c_str(), AT_EMPTY_PATH) == 0) {
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

// Replaces `target` through a file without a name in its folder: the new content is written
// and synced there, and only then is the file named beside the target and renamed over it. A
// process ended on the way leaves nothing behind, as an unnamed file goes with its last
// descriptor; only between the link and the rename is the new, whole file seen under a second
// name. Nothing when the folder's file system has no unnamed files, or no way to name one
// here (no /proc); the folder is then as it was and the caller takes a named file instead.
std::optional<std::expected<void, std::string>> replace_through_unnamed(
    const std::filesystem::path& target, std::string_view bytes, const struct stat* replaced) {
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  // Whatever stops this open (no right to add a file, no such folder) stops the named file's
  // too, which then gives the answer.
  FileDescriptor fd(::open(folder.c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC, 0666));
  if (!fd) return std::nullopt;
  QUILLCASE_TRY(fill(fd.get(), bytes, replaced));
  std::filesystem::path temporary;
  if (!link_beside(fd.get(), target, temporary)) return std::nullopt;
  // Renamed at once, so that the second name lasts no longer than the rename itself.
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    const int code = errno;
    ::unlink(temporary.c_str());
    return failure(code);
  }
  if (const int code = close_now(fd); code != 0) return failure(code);
  return sync_folder_of(target);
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
                                                      std::string_view bytes,
                                                      const std::filesystem::path& database,
                                                      std::chrono::milliseconds stall_limit) {
  // The system calls would end the name at the NUL and write another file.
  if (path.native().find('\0') != std::string::npos) {
    return std::unexpected(std::string(kNulInFileName));
  }
  auto resolved = resolve_link(path);
  if (!resolved) return failure(resolved.error());
  const std::filesystem::path target = std::move(*resolved);
  if (is_library_file(target, database)) return std::unexpected(std::string(kLibraryFile));
  if (!path.has_filename()) {
    // No file name to put a new file beside (empty path, trailing slash): opening it fails
    // with the system's own reason and creates nothing.
    return write_in_place(path, bytes);
  }

  struct stat existing {};
  const bool found = ::stat(target.c_str(), &existing) == 0;
  if (found && S_ISDIR(existing.st_mode)) return failure(EISDIR);
  if (found && S_ISFIFO(existing.st_mode)) return write_to_fifo(target, bytes, stall_limit);
  // A device or socket at the path is written into, as a plain write would; renaming a file
  // over it would replace the device itself.
  if (found && !S_ISREG(existing.st_mode)) return write_in_place(target, bytes);
  const bool replacing = found;
  // A file we may not write stays as it is, as it would with a write in place.
  if (replacing && ::access(target.c_str(), W_OK) != 0) return failure(errno);

  const struct stat* kept = replacing ? &existing : nullptr;
  if (auto replaced = replace_through_unnamed(target, bytes, kept)) return *replaced;

  std::filesystem::path temporary;
  auto created = create_temporary(target, temporary);
  if (!created) {
    // A folder we may not add to, holding a file we may write: that file is written in place,
    // as a plain write would (without the protection of the new file).
    const int code = created.error();
    if (replacing && (code == EACCES || code == EPERM || code == EROFS)) {
      return write_in_place(target, bytes);
    }
    return failure(code);
  }
  FileDescriptor fd = std::move(*created);
  auto written = fill(fd.get(), bytes, kept);
  if (const int code = close_now(fd); code != 0 && written) written = failure(code);
  if (written && ::rename(temporary.c_str(), target.c_str()) != 0) written = failure(errno);
  if (!written) {
    ::unlink(temporary.c_str());
    return written;
  }
  return sync_folder_of(target);
}

}  // namespace quillcase::commands
