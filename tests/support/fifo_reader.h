// The read end of a FIFO for tests: opened at once, so that a writer finds a reader, then read
// on a thread of its own until the writer's end or a limit, and closed.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

namespace quillcase::testing {

class FifoReader {
 public:
  // How the reader reads: up to `limit` bytes in all (then it closes the FIFO), or, with
  // `hold_after_limit`, it keeps the FIFO open without reading until `release()`; `chunk`
  // bytes at a time, with `pause` before each read after the first (a slow but steady reader).
  struct Pace {
    std::size_t limit = SIZE_MAX;
    bool hold_after_limit = false;
    std::size_t chunk = 4096;
    std::chrono::milliseconds pause{0};
  };

  explicit FifoReader(const std::filesystem::path& path) : FifoReader(path, Pace{}) {}
  FifoReader(const std::filesystem::path& path, Pace pace)
      : fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
    EXPECT_GE(fd_, 0) << path;
    if (pace.hold_after_limit && ::pipe2(release_, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe";
    thread_ = std::thread([this, pace] { read_all(pace); });
  }
  FifoReader(const FifoReader&) = delete;
  FifoReader& operator=(const FifoReader&) = delete;
  ~FifoReader() {
    release();
    if (thread_.joinable()) thread_.join();
    for (int fd : release_) {
      if (fd >= 0) ::close(fd);
    }
  }

  // Lets a reader that holds the FIFO open close it.
  void release() {
    if (release_[1] >= 0) {
      ::close(release_[1]);
      release_[1] = -1;
    }
  }

  // Waits for the reader's end; the bytes it read.
  std::string finish() {
    release();
    thread_.join();
    return received_;
  }

 private:
  void read_all(const Pace& pace) {
    std::string buffer(pace.chunk, '\0');
    while (fd_ >= 0 && received_.size() < pace.limit) {
      if (pace.pause.count() > 0 && !received_.empty()) std::this_thread::sleep_for(pace.pause);
      // Waits for the first bytes: a FIFO reports its writer's end only after a writer came.
      pollfd waiting{fd_, POLLIN, 0};
      if (::poll(&waiting, 1, 30000) <= 0) break;
      const ssize_t n =
          ::read(fd_, buffer.data(), std::min(buffer.size(), pace.limit - received_.size()));
      if (n > 0) {
        received_.append(buffer.data(), static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        break;
      }
    }
    if (release_[0] >= 0) {
      // Holds the FIFO open, reading nothing, until released.
      pollfd released{release_[0], POLLIN, 0};
      while (::poll(&released, 1, -1) < 0 && errno == EINTR) {
      }
    }
    if (fd_ >= 0) ::close(fd_);
  }

  int fd_;
  int release_[2] = {-1, -1};
  std::string received_;
  std::thread thread_;
};

}  // namespace quillcase::testing
