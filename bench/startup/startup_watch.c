/* startup-watch <settle ms>: watches the X display from outside for one launch of the
   desktop application. Prints "ready" once it follows the root window's children, then,
   as they happen, "splash <ms>" when a 460 x 280 window maps, "mapped <ms>" when the
   1600 x 1040 one maps, and "painted <ms>": the first of its grabs (taken back to back
   from the mapping for <settle ms>) that matches the last grab, when the window has
   settled, on all but 1 % of a grid of sampled pixels. Times are milliseconds of the
   real-time clock. Exits 1 when nothing maps within 60 s. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <time.h>
#include <unistd.h>

enum { kGridW = 80, kGridH = 52, kIntervalMs = 20, kDeadlineMs = 60000 };

static long long now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

static int ignore_errors(Display* d, XErrorEvent* e) {
  (void)d;
  (void)e;
  return 0;
}

/* The sampled grid of one grab; 0 when the window could not be read. */
static int grab(Display* d, Window w, int width, int height, uint32_t* out) {
  XImage* image = XGetImage(d, w, 0, 0, (unsigned)width, (unsigned)height, AllPlanes, ZPixmap);
  if (!image) return 0;
  for (int y = 0; y < kGridH; ++y)
    for (int x = 0; x < kGridW; ++x)
      out[y * kGridW + x] = (uint32_t)XGetPixel(image, (x * width) / kGridW + width / (2 * kGridW),
                                                (y * height) / kGridH + height / (2 * kGridH));
  XDestroyImage(image);
  return 1;
}

static int channel_far(uint32_t a, uint32_t b) {
  for (int shift = 0; shift < 24; shift += 8) {
    int ca = (int)((a >> shift) & 0xff), cb = (int)((b >> shift) & 0xff);
    if (abs(ca - cb) > 16) return 1;
  }
  return 0;
}

static int matches(const uint32_t* a, const uint32_t* b) {
  int differing = 0;
  for (int i = 0; i < kGridW * kGridH; ++i) differing += channel_far(a[i], b[i]);
  return differing * 100 <= kGridW * kGridH;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: startup-watch <settle ms>\n");
    return 2;
  }
  const long settle = strtol(argv[1], NULL, 10);
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "cannot open display\n");
    return 1;
  }
  XSetErrorHandler(ignore_errors);
  Window root = DefaultRootWindow(d);
  XSelectInput(d, root, SubstructureNotifyMask);
  XSync(d, False);
  printf("ready\n");
  fflush(stdout);

  const long long deadline = now_ms() + kDeadlineMs;
  int splash_seen = 0, width = 0, height = 0;
  Window main_window = 0;
  long long mapped = 0;
  while (!main_window) {
    if (now_ms() > deadline) return 1;
    if (!XPending(d)) {
      fd_set fds;
      FD_ZERO(&fds);
      FD_SET(ConnectionNumber(d), &fds);
      struct timeval tv = {0, 100000};
      select(ConnectionNumber(d) + 1, &fds, NULL, NULL, &tv);
      continue;
    }
    XEvent event;
    XNextEvent(d, &event);
    if (event.type != MapNotify) continue;
    const long long at = now_ms();
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(d, event.xmap.window, &attrs)) continue;
    if (attrs.width == 460 && attrs.height == 280 && !splash_seen) {
      splash_seen = 1;
      printf("splash %lld\n", at);
      fflush(stdout);
    } else if (attrs.width == 1600 && attrs.height == 1040) {
      main_window = event.xmap.window;
      width = attrs.width;
      height = attrs.height;
      mapped = at;
      printf("mapped %lld\n", at);
      fflush(stdout);
    }
  }

  const int max_frames = (int)(settle / kIntervalMs) + 2;
  uint32_t* frames = calloc((size_t)max_frames * kGridW * kGridH, sizeof(uint32_t));
  long long* times = calloc((size_t)max_frames, sizeof(long long));
  int n = 0;
  while (n < max_frames - 1 && now_ms() - mapped < settle) {
    const long long at = now_ms();
    if (grab(d, main_window, width, height, frames + (size_t)n * kGridW * kGridH)) times[n++] = at;
    const long long next = at + kIntervalMs;
    while (now_ms() < next) usleep(1000);
  }
  uint32_t* settled = frames + (size_t)n * kGridW * kGridH;
  if (!grab(d, main_window, width, height, settled)) return 1;
  for (int i = 0; i < n; ++i) {
    if (matches(frames + (size_t)i * kGridW * kGridH, settled)) {
      printf("painted %lld\n", times[i]);
      return 0;
    }
  }
  printf("painted %lld\n", now_ms());
  return 0;
}
