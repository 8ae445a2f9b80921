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
//   trail                 makes the next key or click record every change of the region (each
//                         picture that differs from the poll before) until the line `end [GATE]`
//                         comes on standard input and the region has then been still for 300 ms;
//                         it answers with the first picture at or after GATE (wall-clock
//                         microseconds) that shows the changed content (see Footprint), adding
//                         " trail" and each change's microseconds since the event, marked "f"
//                         (a fade as `through` tells it), "e" (before the gate), "w" (after the
//                         gate, not showing the changed content)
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
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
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
  const Region& region() const { return region_; }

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

// Standard input line by line, with a look whether a whole line is there without waiting (so a
// poll loop can take a line that comes while it runs).
class Lines {
 public:
  // The next line into `line`; false at the end of the input.
  bool next(std::string& line) {
    for (;;) {
      if (take(line)) return true;
      if (!fill()) return false;
    }
  }
  // A whole line already sent, taken without waiting.
  bool poll_line(std::string& line) {
    if (take(line)) return true;
    pollfd in{0, POLLIN, 0};
    if (::poll(&in, 1, 0) <= 0 || !fill()) return false;
    return take(line);
  }

 private:
  bool take(std::string& line) {
    const size_t end = buffer_.find('\n');
    if (end == std::string::npos) return false;
    line = buffer_.substr(0, end);
    buffer_.erase(0, end + 1);
    return true;
  }
  bool fill() {
    char chunk[4096];
    const ssize_t n = ::read(0, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
  }
  std::string buffer_;
};

// Where the changed content differs from the old (a pixel more than kLevels off in a channel),
// and whether a picture shows the changed content there: at enough of those pixels it is not
// what lay over the old content blending into it (`over`, the picture at the event: a dialog
// fading out at any opacity, or the old content itself) but is that blending into the changed
// content. A repaint of the same content a few levels off, a soft shadow or a fade over the old
// content is none of these.
class Footprint {
 public:
  Footprint(const std::vector<uint32_t>& old, const std::vector<uint32_t>& changed)
      : old_(old), changed_(changed) {
    for (size_t i = 0; i < old.size() && i < changed.size(); ++i)
      if (differs(old[i], changed[i], kLevels)) pixels_.push_back(i);
  }

  bool shows_new(const std::vector<uint32_t>& picture, const std::vector<uint32_t>& over) const {
    if (pixels_.empty()) return false;
    size_t count = 0;
    for (const size_t i : pixels_)
      if (!between(picture[i], over[i], old_[i]) && between(picture[i], over[i], changed_[i]))
        ++count;
    return count >= std::max<size_t>(kMinPixels, pixels_.size() / 10);
  }

 private:
  static constexpr int kLevels = 48;
  static constexpr int kTolerance = 16;
  static constexpr size_t kMinPixels = 20;

  static bool differs(uint32_t a, uint32_t b, int levels) {
    for (int shift = 0; shift < 24; shift += 8)
      if (std::abs(channel(a, shift) - channel(b, shift)) > levels) return true;
    return false;
  }
  // Whether each channel of `v` lies between those of `a` and `b` (within the tolerance).
  static bool between(uint32_t v, uint32_t a, uint32_t b) {
    for (int shift = 0; shift < 24; shift += 8) {
      const int x = channel(v, shift), lo = std::min(channel(a, shift), channel(b, shift)),
                hi = std::max(channel(a, shift), channel(b, shift));
      if (x < lo - kTolerance || x > hi + kTolerance) return false;
    }
    return true;
  }

  const std::vector<uint32_t>& old_;
  const std::vector<uint32_t>& changed_;
  std::vector<size_t> pixels_;
};

long micros_since(Clock::time_point t0) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count());
}

class Probe {
 public:
  Probe(Display* display, Lines* lines) : display_(display), grabber_(display), lines_(lines) {
    const char* poll = std::getenv("QUILLCASE_PROBE_POLL_US");
    if (poll != nullptr) poll_us_ = std::atoi(poll);
    dump_ = std::getenv("QUILLCASE_PROBE_DUMP");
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
    if (command == "trail") {
      if (lines_ == nullptr) return "error trail needs standard input";
      trail_ = true;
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
      const bool through = through_, trail = trail_;
      through_ = trail_ = false;
      if (trail) return send_and_trail(command == "key", code, timeout_ms, through);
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
  // Sends the event; returns the wall-clock time of its sending (microseconds since the epoch).
  long long send(bool key, unsigned code) {
    const long long epoch_us = std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count();
    if (key) {
      XTestFakeKeyEvent(display_, code, True, CurrentTime);
      XTestFakeKeyEvent(display_, code, False, CurrentTime);
    } else {
      XTestFakeButtonEvent(display_, code, True, CurrentTime);
      XTestFakeButtonEvent(display_, code, False, CurrentTime);
    }
    XFlush(display_);
    return epoch_us;
  }

  // Every change after the event, until `end` has come and the region has then been still for
  // kStillMs; then the first change at or after the gate that `end` gives (wall-clock
  // microseconds) that shows the changed content (see Footprint; the changed content is the
  // region's last picture).
  std::string send_and_trail(bool key, unsigned code, long timeout_ms, bool through) {
    constexpr long kStillMs = 300;
    constexpr size_t kMaxChanges = 400;
    if (!grabber_.grab(before_)) return "error grab";
    last_ = before_;
    ++events_;
    if (dump_ != nullptr) dump(before_, 0);
    const auto t0 = Clock::now();
    const long long sent_us = send(key, code);
    struct Change {
      long us;
      bool fade;
      std::vector<uint32_t> picture;
    };
    std::vector<Change> changes;
    long polls = 0, last_change = 0, ended = -1;
    long long gate_us = 0;
    std::string line;
    for (;;) {
      if (!grabber_.grab(now_)) return "error grab";
      ++polls;
      const long elapsed = micros_since(t0);
      if (now_ != last_) {
        const bool fade = through && is_fade(now_, before_, base_);
        if (changes.size() < kMaxChanges) changes.push_back({elapsed, fade, now_});
        if (dump_ != nullptr) dump(now_, elapsed);
        last_.swap(now_);
        last_change = elapsed;
      }
      if (ended < 0 && lines_->poll_line(line) && line.rfind("end", 0) == 0) {
        ended = elapsed;
        gate_us = std::atoll(line.c_str() + 3);
      }
      if (ended >= 0 && elapsed - std::max(ended, last_change) >= kStillMs * 1000) break;
      if (elapsed > timeout_ms * 1000) break;
      std::this_thread::sleep_for(std::chrono::microseconds(poll_us_));
    }
    // Without `end` in time the line still has to be read, or it would be taken as a command.
    while (ended < 0 && lines_->next(line))
      if (line.rfind("end", 0) == 0) {
        ended = 0;
        gate_us = std::atoll(line.c_str() + 3);
      }
    const long gate = gate_us > 0 ? static_cast<long>(gate_us - sent_us) : 0;
    // The content before the change: the slot as it was before the dialog opened, or at the
    // event; the changed content: the last picture.
    const std::vector<uint32_t>& old = through ? base_ : before_;
    const Footprint footprint(old, last_);
    long found = -1;
    std::string trail;
    for (const Change& change : changes) {
      std::string mark = change.fade ? "f" : "";
      if (change.us < gate)
        mark += "e";
      else if (found < 0) {
        if (footprint.shows_new(change.picture, before_))
          found = change.us;
        else
          mark += "w";
      }
      trail += " " + std::to_string(change.us) + mark;
    }
    const std::string sent = " " + std::to_string(sent_us);
    if (found < 0)
      return "timeout " + std::to_string(micros_since(t0) / 1000) + sent + " trail" + trail;
    return "ok " + std::to_string(found) + " " + std::to_string(polls) + sent + " trail" + trail;
  }

  // With QUILLCASE_PROBE_DUMP=DIR, each trail picture as DIR/EVENT-MICROSECONDS.ppm (to look at
  // what a change was).
  void dump(const std::vector<uint32_t>& picture, long elapsed) {
    const std::string name =
        std::string(dump_) + "/" + std::to_string(events_) + "-" + std::to_string(elapsed) + ".ppm";
    FILE* out = std::fopen(name.c_str(), "wb");
    if (out == nullptr) return;
    const Region& r = grabber_.region();
    std::fprintf(out, "P6\n%d %d\n255\n", r.w, r.h);
    for (const uint32_t pixel : picture) {
      const unsigned char rgb[3] = {static_cast<unsigned char>(channel(pixel, 16)),
                                    static_cast<unsigned char>(channel(pixel, 8)),
                                    static_cast<unsigned char>(channel(pixel, 0))};
      std::fwrite(rgb, 1, 3, out);
    }
    std::fclose(out);
  }

  std::string send_and_wait(bool key, unsigned code, long timeout_ms, bool through) {
    if (!grabber_.grab(before_)) return "error grab";
    const auto t0 = Clock::now();
    const std::string sent = " " + std::to_string(send(key, code));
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
  Lines* lines_;
  const char* dump_ = nullptr;
  long events_ = 0;
  bool through_ = false;
  bool trail_ = false;
  std::vector<uint32_t> before_, now_, base_, last_;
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
  if (argc > 1) {
    Probe probe(display, nullptr);
    int status = 0;
    for (int i = 1; i < argc; ++i) {
      const std::string answer = probe.run(argv[i]);
      std::cout << answer << std::endl;
      if (answer.rfind("ok", 0) != 0) status = 1;
    }
    XCloseDisplay(display);
    return status;
  }
  Lines lines;
  Probe probe(display, &lines);
  std::cout << "ready" << std::endl;
  std::string line;
  while (lines.next(line)) {
    if (line == "quit") break;
    if (line.empty()) continue;
    std::cout << probe.run(line) << std::endl;
  }
  XCloseDisplay(display);
  return 0;
}
