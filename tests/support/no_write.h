// Makes a file or folder unwritable for the test's own process, also when the tests run as
// root (whom permission bits do not stop): the mode loses its write bits and, for root, the
// file system's immutable flag is set. Both are undone at scope end. `active()` says whether a
// write really fails now; a test skips when it does not (a file system without the flag).
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace quillcase::testing {

class NoWrite {
 public:
  explicit NoWrite(std::filesystem::path path) : path_(std::move(path)) {
    struct stat info {};
    if (::stat(path_.c_str(), &info) != 0) return;
    mode_ = info.st_mode & 07777;
    folder_ = S_ISDIR(info.st_mode);
    ::chmod(path_.c_str(), mode_ & ~0222);
    if (::geteuid() == 0) immutable_ = set_immutable(true);
  }
  NoWrite(const NoWrite&) = delete;
  NoWrite& operator=(const NoWrite&) = delete;
  ~NoWrite() {
    if (immutable_) set_immutable(false);
    ::chmod(path_.c_str(), mode_);
  }

  // A folder takes no new entry; a file cannot be opened for writing.
  bool active() const {
    if (folder_) {
      const std::filesystem::path probe = path_ / ".probe";
      int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0) return true;
      ::close(fd);
      ::unlink(probe.c_str());
      return false;
    }
    int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return true;
    ::close(fd);
    return false;
  }

 private:
  bool set_immutable(bool on) const {
    int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | (folder_ ? O_DIRECTORY : 0));
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
  }

  std::filesystem::path path_;
  mode_t mode_ = 0;
  bool folder_ = false;
  bool immutable_ = false;
};

}  // namespace quillcase::testing
