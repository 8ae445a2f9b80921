// Times input to pixels from outside any program: sends an XTest event, then polls the pixels
// of a region of the root window until they change, and prints the elapsed microseconds.
//   quillcase_screen_probe                 commands on standard input, one answer line each
//   quillcase_screen_probe COMMAND...      each argument one command, e.g.
//                                          "region 0 100 800 600" "key a" (exit 1 on a failure)
// Commands (coordinates are the root window's):
//   region X Y W H        the region that later commands poll
//   focus WINDOW          gives WINDOW (decimal or 0x hex) the input focus
//   move X Y              moves the pointer (no clock)
//   base                  keeps the region's present picture as the one under a dialog that
//                         fades out: a later `through` poll ignores that fade (see below)
//   key KEYSYM [T]        presses and releases KEYSYM (an X keysym name: a, BackSpace, Return)
//   click [BUTTON] [T]    presses and releases BUTTON (default 1) where the pointer is
//   through               makes the next key or click wait for a change that is not the fade of
//                         a dialog (the region blending from its picture at the event to the
//                         one kept by `base`), as when the changed list shows behind it
//   quiet MS [T]          waits until the region has not changed for MS milliseconds
//   quit
// Each key or click first keeps the region's picture, then sends the event and polls until the
// picture differs; it answers "ok MICROSECONDS POLLS SENT" or "timeout MILLISECONDS SENT" (T,
// default 10000 ms; SENT is the wall-clock time of the event in microseconds since the epoch, to
// set beside times taken elsewhere). The clock starts just before the event is sent. Polls use
// MIT-SHM when the server has it (else XGetImage), one every POLL_US microseconds (env
// QUILLCASE_PROBE_POLL_US, default 1000), so the polling leaves the server time to draw.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Region {
  int x = 0, y = 0, w = 0, h = 0;
};

// The pixels of the region, 32 bits each, row by row.
class Grabber {
 public:
  explicit Grabber(Display* display) : display_(display) {
    int major = 0, minor = 0;
    Bool pixmaps = False;
    shm_ = XShmQueryVersion(display_, &major, &minor, &pixmaps) == True;
  }
  ~Grabber() { release(); }
  Grabber(const Grabber&) = delete;
  Grabber& operator=(const Grabber&) = delete;

  void set(const Region& region) {
    release();
    region_ = region;
    if (!shm_) return;
    Window root = DefaultRootWindow(display_);
    XWindowAttributes attributes;
    XGetWindowAttributes(display_, root, &attributes);
    image_ = XShmCreateImage(display_, attributes.visual, attributes.depth, ZPixmap, nullptr,
                             &info_, region.w, region.h);
    if (image_ == nullptr) {
      shm_ = false;
      return;
    }
    info_.shmid = shmget(IPC_PRIVATE, image_->bytes_per_line * image_->height, IPC_CREAT | 0600);
    info_.shmaddr = image_->data = static_cast<char*>(shmat(info_.shmid, nullptr, 0));
    info_.readOnly = False;
    XShmAttach(display_, &info_);
    XSync(display_, False);
    // Marked for removal now: it goes when both sides have let it go.
    shmctl(info_.shmid, IPC_RMID, nullptr);
  }

  // The region's pixels now, into `out`.
  bool grab(std::vector<uint32_t>& out) {
    const size_t count = static_cast<size_t>(region_.w) * region_.h;
    out.resize(count);
    Window root = DefaultRootWindow(display_);
    if (shm_ && image_ != nullptr) {
      if (!XShmGetImage(display_, root, image_, region_.x, region_.y, AllPlanes)) return false;
      copy(image_, out);
      return true;
    }
    XImage* image =
        XGetImage(display_, root, region_.x, region_.y, region_.w, region_.h, AllPlanes, ZPixmap);
    if (image == nullptr) return false;
    copy(image, out);
    XDestroyImage(image);
    return true;
  }

  bool uses_shm() const { return shm_; }

 private:
  void copy(XImage* image, std::vector<uint32_t>& out) const {
    for (int row = 0; row < region_.h; ++row) {
      const char* line = image->data + static_cast<size_t>(row) * image->bytes_per_line;
      std::memcpy(out.data() + static_cast<size_t>(row) * region_.w, line,
                  static_cast<size_t>(region_.w) * 4);
    }
  }

  void release() {
    if (image_ == nullptr) return;
    XShmDetach(display_, &info_);
    XDestroyImage(image_);
    shmdt(info_.shmaddr);
    image_ = nullptr;
  }

  Display* display_;
  bool shm_ = false;
  Region region_;
  XImage* image_ = nullptr;
  XShmSegmentInfo info_{};
};

int channel(uint32_t pixel, int shift) { return static_cast<int>((pixel >> shift) & 0xff); }

// Whether `now` is `from` blending towards `to` (one opacity for the whole region, as a dialog
// and its backdrop fade out together), within the rounding of 8-bit colours. Only pixels where
// `from` and `to` differ tell the opacity; a pixel that matches neither the blend nor, where
// they agree, both pictures, counts against it.
bool is_fade(const std::vector<uint32_t>& now, const std::vector<uint32_t>& from,
             const std::vector<uint32_t>& to) {
  double num = 0, den = 0;
  for (size_t i = 0; i < now.size(); ++i) {
    for (int shift = 0; shift < 24; shift += 8) {
      const double d = channel(from[i], shift) - channel(to[i], shift);
      if (std::fabs(d) < 8) continue;
      num += (channel(now[i], shift) - channel(to[i], shift)) * d;
      den += d * d;
    }
  }
  const double alpha = den > 0 ? num / den : 1.0;
  // A pixel off by more than this from the blend belongs to something else (a card that
  // changed under the dialog). A few such pixels are allowed for the rounding at edges.
  constexpr int kTolerance = 24;
  size_t off = 0;
  for (size_t i = 0; i < now.size(); ++i) {
    for (int shift = 0; shift < 24; shift += 8) {
      const double expect = alpha * channel(from[i], shift) + (1 - alpha) * channel(to[i], shift);
      if (std::fabs(channel(now[i], shift) - expect) > kTolerance) {
        ++off;
        break;
      }
    }
  }
  return off * 2000 <= now.size();  // at most 0.05% of the pixels
}

long micros_since(Clock::time_point t0) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count());
}

class Probe {
 public:
  explicit Probe(Display* display) : display_(display), grabber_(display) {
    const char* poll = std::getenv("QUILLCASE_PROBE_POLL_US");
    if (poll != nullptr) poll_us_ = std::atoi(poll);
  }

  std::string run(const std::string& line) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "region") {
      Region r;
      in >> r.x >> r.y >> r.w >> r.h;
      if (!in || r.w <= 0 || r.h <= 0) return "error region X Y W H";
      grabber_.set(r);
      base_.clear();
      return grabber_.uses_shm() ? "ok shm" : "ok getimage";
    }
    if (command == "focus") {
      std::string id;
      in >> id;
      XSetInputFocus(display_, static_cast<Window>(std::strtoul(id.c_str(), nullptr, 0)),
                     RevertToParent, CurrentTime);
      XSync(display_, False);
      return "ok";
    }
    if (command == "move") {
      int x = 0, y = 0;
      in >> x >> y;
      XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
      XSync(display_, False);
      return "ok";
    }
    if (command == "base") {
      if (!grabber_.grab(base_)) return "error grab";
      return "ok";
    }
    if (command == "through") {
      if (base_.empty()) return "error no base";
      through_ = true;
      return "ok";
    }
    if (command == "key" || command == "click") {
      unsigned code = 0;
      if (command == "key") {
        std::string name;
        in >> name;
        const KeySym sym = XStringToKeysym(name.c_str());
        code = sym == NoSymbol ? 0 : XKeysymToKeycode(display_, sym);
        if (code == 0) return "error unknown key " + name;
      } else if (!(in >> code)) {
        code = 1;
        in.clear();
      }
      long timeout_ms = 10000;
      in >> timeout_ms;
      const bool through = through_;
      through_ = false;
      return send_and_wait(command == "key", code, timeout_ms, through);
    }
    if (command == "quiet") {
      long quiet_ms = 0, timeout_ms = 10000;
      in >> quiet_ms >> timeout_ms;
      return wait_quiet(quiet_ms, timeout_ms);
    }
    return "error unknown command " + command;
  }

 private:
  std::string send_and_wait(bool key, unsigned code, long timeout_ms, bool through) {
    if (!grabber_.grab(before_)) return "error grab";
    const auto t0 = Clock::now();
    const long long epoch_us = std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count();
    const std::string sent = " " + std::to_string(epoch_us);
    if (key) {
      XTestFakeKeyEvent(display_, code, True, CurrentTime);
      XTestFakeKeyEvent(display_, code, False, CurrentTime);
    } else {
      XTestFakeButtonEvent(display_, code, True, CurrentTime);
      XTestFakeButtonEvent(display_, code, False, CurrentTime);
    }
    XFlush(display_);
    long polls = 0;
    for (;;) {
      if (!grabber_.grab(now_)) return "error grab";
      ++polls;
      const long elapsed = micros_since(t0);
      if (now_ != before_ && !(through && is_fade(now_, before_, base_)))
        return "ok " + std::to_string(elapsed) + " " + std::to_string(polls) + sent;
      if (elapsed > timeout_ms * 1000) return "timeout " + std::to_string(elapsed / 1000) + sent;
      std::this_thread::sleep_for(std::chrono::microseconds(poll_us_));
    }
  }

  std::string wait_quiet(long quiet_ms, long timeout_ms) {
    const auto t0 = Clock::now();
    if (!grabber_.grab(before_)) return "error grab";
    auto last_change = Clock::now();
    for (;;) {
      std::this_thread::sleep_for(std::chrono::microseconds(poll_us_ * 4));
      if (!grabber_.grab(now_)) return "error grab";
      if (now_ != before_) {
        before_.swap(now_);
        last_change = Clock::now();
      }
      if (micros_since(last_change) >= quiet_ms * 1000)
        return "ok " + std::to_string(micros_since(t0));
      if (micros_since(t0) > timeout_ms * 1000)
        return "timeout " + std::to_string(micros_since(t0) / 1000);
    }
  }

  Display* display_;
  Grabber grabber_;
  long poll_us_ = 1000;
  bool through_ = false;
  std::vector<uint32_t> before_, now_, base_;
};

}  // namespace

int main(int argc, char** argv) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::cout << "error no display" << std::endl;
    return 1;
  }
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
    std::cout << "error no XTest" << std::endl;
    return 1;
  }
  Probe probe(display);
  if (argc > 1) {
    int status = 0;
    for (int i = 1; i < argc; ++i) {
      const std::string answer = probe.run(argv[i]);
      std::cout << answer << std::endl;
      if (answer.rfind("ok", 0) != 0) status = 1;
    }
    XCloseDisplay(display);
    return status;
  }
  std::cout << "ready" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "quit") break;
    if (line.empty()) continue;
    std::cout << probe.run(line) << std::endl;
  }
  XCloseDisplay(display);
  return 0;
}
