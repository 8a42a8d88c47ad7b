/* Waits until the pixel at (x, y) of the root window has the given colour, then prints the
 * milliseconds since the start time given (CLOCK_MONOTONIC, ms). Polls every millisecond.
 *   paint_probe <x> <y> <rrggbb> <start_ms> [timeout_ms] */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

int main(int argc, char** argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: %s x y rrggbb start_ms [timeout_ms]\n", argv[0]);
    return 2;
  }
  int x = atoi(argv[1]), y = atoi(argv[2]);
  unsigned long want = strtoul(argv[3], NULL, 16);
  double start = atof(argv[4]);
  double timeout = argc > 5 ? atof(argv[5]) : 20000;
  Display* d = XOpenDisplay(NULL);
  if (!d) return 3;
  Window root = DefaultRootWindow(d);
  while (now_ms() - start < timeout) {
    XImage* img = XGetImage(d, root, x, y, 1, 1, AllPlanes, ZPixmap);
    if (img) {
      unsigned long p = XGetPixel(img, 0, 0) & 0xffffff;
      XDestroyImage(img);
      if (p == want) {
        printf("%.1f\n", now_ms() - start);
        XCloseDisplay(d);
        return 0;
      }
    }
    usleep(1000);
  }
  XCloseDisplay(d);
  return 1;
}
