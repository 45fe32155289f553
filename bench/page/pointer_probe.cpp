// The window's answer to the pointer, as the X server sees it: moves the
// pointer onto a spot of the window and off it again, and times each move
// until the spot's pixels show the change (a hover drawn, then undrawn).
// The page benchmark (page_bench.mjs) runs it beside the real window.
//
//   trellick_pointer_probe PID
//
// PID is the app's process; its largest viewable window is the one probed.
// Commands come on standard input, one a line, in window pixels:
//   watch X Y W H RX RY   from now on, alternate the pointer between the
//                         middle of the box (X, Y, W, H) and the rest spot
//                         (RX, RY), where the box shows no hover
//   stop                  (or the end of input) ends the probe
// Each move is answered on standard output once the box has changed:
//   move EPOCH_MS WAIT_MS on|off
// EPOCH_MS is when the move was made (Unix ms), WAIT_MS how long its
// drawing took; a move still undrawn after kGiveUpMs is reported with the
// wait so far and "late".
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr double kGiveUpMs = 180000;
// How long the box must hold still before the next move, so that the move
// is judged against a settled picture.
constexpr double kStillMs = 30;
// The pixels are looked at on every damage report and at least this often.
constexpr int kPollMs = 2;

double epoch_ms() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

struct Box {
  int x = 0, y = 0, w = 0, h = 0;
};

class Probe {
 public:
  explicit Probe(Display* display) : display_(display), root_(DefaultRootWindow(display)) {}

  bool attach(long pid) {
    Atom pid_atom = XInternAtom(display_, "_NET_WM_PID", True);
    if (pid_atom == None) return false;
    Window root_return = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, root_, &root_return, &parent, &children, &count)) return false;
    long best_area = 0;
    for (unsigned i = 0; i < count; i++) {
      XWindowAttributes attributes;
      if (!XGetWindowAttributes(display_, children[i], &attributes)) continue;
      if (attributes.map_state != IsViewable) continue;
      if (window_pid(children[i], pid_atom) != pid) continue;
      long area = static_cast<long>(attributes.width) * attributes.height;
      if (area > best_area) {
        best_area = area;
        window_ = children[i];
      }
    }
    if (children) XFree(children);
    if (window_ == 0) return false;
    int event_base = 0, error_base = 0;
    if (XDamageQueryExtension(display_, &event_base, &error_base)) {
      damage_event_ = event_base + XDamageNotify;
      XDamageCreate(display_, window_, XDamageReportNonEmpty);
    }
    return true;
  }

  // The box's pixels, read from the screen.
  std::optional<std::string> pixels(const Box& box) {
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display_, window_, root_, box.x, box.y, &x, &y, &child);
    XImage* image = XGetImage(display_, root_, x, y, static_cast<unsigned>(box.w),
                              static_cast<unsigned>(box.h), AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    std::string bytes(image->data, static_cast<size_t>(image->bytes_per_line) * image->height);
    XDestroyImage(image);
    return bytes;
  }

  void move(int wx, int wy) {
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display_, window_, root_, wx, wy, &x, &y, &child);
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XSync(display_, False);
  }

  // Sleeps until the server reports drawing in the window or kPollMs pass.
  void wait_for_drawing() {
    XFlush(display_);
    if (XPending(display_) == 0) {
      pollfd fd{ConnectionNumber(display_), POLLIN, 0};
      poll(&fd, 1, kPollMs);
    }
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (damage_event_ != 0 && event.type == damage_event_) {
        XDamageSubtract(display_, reinterpret_cast<XDamageNotifyEvent*>(&event)->damage, None,
                        None);
      }
    }
  }

 private:
  long window_pid(Window window, Atom pid_atom) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(display_, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format,
                           &items, &after, &data) == Success &&
        data && items == 1 && format == 32) {
      pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    }
    if (data) XFree(data);
    return pid;
  }

  Display* display_;
  Window root_;
  Window window_ = 0;
  int damage_event_ = 0;
};

// A line of standard input, if one came, without blocking.
std::optional<std::string> command(std::string& pending, bool& closed) {
  pollfd fd{STDIN_FILENO, POLLIN, 0};
  while (!closed && poll(&fd, 1, 0) > 0) {
    char buffer[256];
    ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
      closed = true;
      break;
    }
    pending.append(buffer, static_cast<size_t>(n));
  }
  size_t end = pending.find('\n');
  if (end == std::string::npos) return closed ? std::optional<std::string>("stop") : std::nullopt;
  std::string line = pending.substr(0, end);
  pending.erase(0, end + 1);
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: trellick_pointer_probe PID\n");
    return 2;
  }
  long pid = std::strtol(argv[1], nullptr, 10);
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "trellick_pointer_probe: no display\n");
    return 1;
  }
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
    std::fprintf(stderr, "trellick_pointer_probe: the X server has no XTEST\n");
    return 1;
  }
  Probe probe(display);
  if (!probe.attach(pid)) {
    std::fprintf(stderr, "trellick_pointer_probe: no window of process %ld\n", pid);
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);

  std::string pending;
  bool closed = false;
  std::optional<Box> box;
  int rest_x = 0, rest_y = 0;
  bool on = false;
  for (;;) {
    std::optional<std::string> line = command(pending, closed);
    if (line) {
      std::istringstream words(*line);
      std::string verb;
      words >> verb;
      if (verb == "stop") break;
      if (verb == "watch") {
        Box b;
        words >> b.x >> b.y >> b.w >> b.h >> rest_x >> rest_y;
        if (words && b.w > 0 && b.h > 0) {
          box = b;
          probe.move(rest_x, rest_y);
          on = false;
        }
      }
      continue;
    }
    if (!box) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    // The box holds still before the move.
    std::optional<std::string> before = probe.pixels(*box);
    double still_from = epoch_ms();
    while (epoch_ms() - still_from < kStillMs) {
      probe.wait_for_drawing();
      std::optional<std::string> now = probe.pixels(*box);
      if (now != before) {
        before = now;
        still_from = epoch_ms();
      }
    }
    on = !on;
    if (on)
      probe.move(box->x + box->w / 2, box->y + box->h / 2);
    else
      probe.move(rest_x, rest_y);
    double moved = epoch_ms();
    double waited = 0;
    bool drawn = false;
    while (!drawn && (waited = epoch_ms() - moved) < kGiveUpMs) {
      probe.wait_for_drawing();
      drawn = probe.pixels(*box) != before;
    }
    waited = epoch_ms() - moved;
    std::printf("move %.1f %.1f %s%s\n", moved, waited, on ? "on" : "off", drawn ? "" : " late");
    std::fflush(stdout);
  }
  XCloseDisplay(display);
  return 0;
}
