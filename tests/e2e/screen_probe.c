// Watches the screen as a person would see it, for the end-to-end tests and
// the capture benchmark: optionally presses keys through XTest, then reads
// the given points through MIT-SHM as fast as it can and prints a line each
// time one of them changes colour, and when the clipboard gets a new owner.
// Each point is read on its own: copying the whole screen a thousand times a
// second would keep the X server from serving the program being watched.
//
//   screen_probe [--key ctrl+shift+s | --run COMMAND] [--ms 3000] [--until X,Y=RRGGBB] X,Y ...
//   screen_probe --root-picture FILE.ppm
//
// The second form makes a binary PPM the desktop's picture, as a desktop's
// background setter does: the root window's background and its
// _XROOTPMAP_ID, which a compositing manager paints from, kept after exit.
//
// Output: "T c1 c2 ..." (T: ms since the key press, c: RRGGBB of each point),
// "T clipboard" when the clipboard's owner changes, "T done" when the --until
// condition held, "T exit" when the --run command (started through /bin/sh
// in place of a key press) has ended; the number of readings goes to
// standard error.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <time.h>

enum { kMaxPoints = 64, kMaxKeys = 8 };

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static KeySym keysym_of(const char* name) {
  if (!strcmp(name, "ctrl")) return XK_Control_L;
  if (!strcmp(name, "shift")) return XK_Shift_L;
  if (!strcmp(name, "alt")) return XK_Alt_L;
  return XStringToKeysym(name);
}

static int press_keys(Display* d, const char* combination) {
  char buffer[256];
  snprintf(buffer, sizeof buffer, "%s", combination);
  KeyCode codes[kMaxKeys];
  int n = 0;
  for (char* part = strtok(buffer, "+"); part && n < kMaxKeys; part = strtok(NULL, "+")) {
    KeySym sym = keysym_of(part);
    if (sym == NoSymbol || !(codes[n] = XKeysymToKeycode(d, sym))) {
      fprintf(stderr, "screen_probe: unknown key %s\n", part);
      return 0;
    }
    n++;
  }
  for (int i = 0; i < n; i++) XTestFakeKeyEvent(d, codes[i], True, CurrentTime);
  for (int i = n - 1; i >= 0; i--) XTestFakeKeyEvent(d, codes[i], False, CurrentTime);
  XFlush(d);
  return 1;
}

// Reads a binary PPM (P6, 8-bit) into 32-bit 0x00RRGGBB pixels.
static unsigned* read_ppm(const char* path, int* width, int* height) {
  FILE* f = fopen(path, "rb");
  if (!f) return NULL;
  int max = 0;
  unsigned* pixels = NULL;
  if (fscanf(f, "P6 %d %d %d", width, height, &max) == 3 && max == 255 && fgetc(f) != EOF &&
      *width > 0 && *height > 0) {
    pixels = malloc((size_t)*width * *height * 4);
    for (size_t i = 0; pixels && i < (size_t)*width * *height; i++) {
      int r = fgetc(f), g = fgetc(f), b = fgetc(f);
      if (b == EOF) {
        free(pixels);
        pixels = NULL;
        break;
      }
      pixels[i] = (unsigned)r << 16 | (unsigned)g << 8 | (unsigned)b;
    }
  }
  fclose(f);
  return pixels;
}

static int set_root_picture(Display* d, const char* path) {
  int width = 0, height = 0;
  unsigned* pixels = read_ppm(path, &width, &height);
  if (!pixels) {
    fprintf(stderr, "screen_probe: cannot read %s\n", path);
    return 2;
  }
  int screen = DefaultScreen(d);
  Window root = RootWindow(d, screen);
  Pixmap pixmap = XCreatePixmap(d, root, width, height, DefaultDepth(d, screen));
  XImage* image = XCreateImage(d, DefaultVisual(d, screen), DefaultDepth(d, screen), ZPixmap, 0,
                               (char*)pixels, width, height, 32, width * 4);
  GC gc = XCreateGC(d, pixmap, 0, NULL);
  XPutImage(d, pixmap, gc, image, 0, 0, 0, 0, width, height);
  XFreeGC(d, gc);
  XDestroyImage(image);  // frees the pixels
  Atom id = XInternAtom(d, "_XROOTPMAP_ID", False);
  XChangeProperty(d, root, id, XA_PIXMAP, 32, PropModeReplace, (unsigned char*)&pixmap, 1);
  XChangeProperty(d, root, XInternAtom(d, "ESETROOT_PMAP_ID", False), XA_PIXMAP, 32, PropModeReplace,
                  (unsigned char*)&pixmap, 1);
  XSetWindowBackgroundPixmap(d, root, pixmap);
  XClearWindow(d, root);
  // The pixmap outlives this program, as the desktop's picture must.
  XSetCloseDownMode(d, RetainPermanent);
  XCloseDisplay(d);
  return 0;
}

int main(int argc, char** argv) {
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "screen_probe: cannot open the display\n");
    return 2;
  }
  if (argc == 3 && !strcmp(argv[1], "--root-picture")) return set_root_picture(d, argv[2]);
  int screen = DefaultScreen(d);
  Window root = RootWindow(d, screen);
  int width = DisplayWidth(d, screen), height = DisplayHeight(d, screen);

  const char* keys = NULL;
  const char* command = NULL;
  double duration = 3000;
  int points = 0, px[kMaxPoints], py[kMaxPoints];
  int until = 0, ux = 0, uy = 0;
  unsigned uc = 0;
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "--key") && i + 1 < argc) keys = argv[++i];
    else if (!strcmp(argv[i], "--run") && i + 1 < argc) command = argv[++i];
    else if (!strcmp(argv[i], "--ms") && i + 1 < argc) duration = atof(argv[++i]);
    else if (!strcmp(argv[i], "--until") && i + 1 < argc) until = sscanf(argv[++i], "%d,%d=%x", &ux, &uy, &uc) == 3;
    else if (points < kMaxPoints && sscanf(argv[i], "%d,%d", &px[points], &py[points]) == 2) points++;
    else {
      fprintf(stderr, "screen_probe: cannot read %s\n", argv[i]);
      return 2;
    }
  }
  for (int i = 0; i < points; i++)
    if (px[i] < 0 || py[i] < 0 || px[i] >= width || py[i] >= height) {
      fprintf(stderr, "screen_probe: %d,%d lies off the screen\n", px[i], py[i]);
      return 2;
    }

  XShmSegmentInfo shm;
  XImage* image = XShmCreateImage(d, DefaultVisual(d, screen), DefaultDepth(d, screen), ZPixmap, NULL, &shm, 1, 1);
  if (!image) return 2;
  shm.shmid = shmget(IPC_PRIVATE, (size_t)image->bytes_per_line, IPC_CREAT | 0600);
  shm.shmaddr = image->data = shmat(shm.shmid, NULL, 0);
  shm.readOnly = False;
  if (shm.shmaddr == (char*)-1 || !XShmAttach(d, &shm)) return 2;
  XSync(d, False);
  shmctl(shm.shmid, IPC_RMID, NULL);

  int fixes_event = 0, fixes_error = 0;
  if (XFixesQueryExtension(d, &fixes_event, &fixes_error))
    XFixesSelectSelectionInput(d, root, XInternAtom(d, "CLIPBOARD", False), XFixesSetSelectionOwnerNotifyMask);
  XSync(d, False);

  double start = now_ms();
  if (keys && !press_keys(d, keys)) return 2;
  pid_t child = 0;
  if (command) {
    child = fork();
    if (child == 0) {
      // Its output is not ours to wait for (xclip lingers, holding the clipboard).
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execl("/bin/sh", "sh", "-c", command, (char*)NULL);
      _exit(127);
    }
  }
  unsigned last[kMaxPoints];
  for (int i = 0; i < points; i++) last[i] = 0xFFFFFFFFu;
  long copies = 0;
  while (now_ms() - start < duration) {
    if (child > 0 && waitpid(child, NULL, WNOHANG) == child) {
      printf("%.1f exit\n", now_ms() - start);
      child = 0;
    }
    while (XPending(d)) {
      XEvent event;
      XNextEvent(d, &event);
      if (event.type == fixes_event + XFixesSelectionNotify) printf("%.1f clipboard\n", now_ms() - start);
    }
    double t = now_ms() - start;
    int changed = 0;
    unsigned value[kMaxPoints];
    for (int i = 0; i < points; i++) {
      XShmGetImage(d, root, image, px[i], py[i], AllPlanes);
      value[i] = XGetPixel(image, 0, 0) & 0xFFFFFFu;
      changed |= value[i] != last[i];
    }
    copies++;
    if (changed) {
      printf("%.1f", t);
      for (int i = 0; i < points; i++) printf(" %06x", last[i] = value[i]);
      printf("\n");
    }
    fflush(stdout);
    unsigned at_until = 0;
    if (until) {
      XShmGetImage(d, root, image, ux, uy, AllPlanes);
      at_until = XGetPixel(image, 0, 0) & 0xFFFFFFu;
    }
    if (until && at_until == uc) {
      printf("%.1f done\n", t);
      break;
    }
  }
  if (child > 0) waitpid(child, NULL, 0);
  fprintf(stderr, "%ld readings\n", copies);
  XShmDetach(d, &shm);
  shmdt(shm.shmaddr);
  XCloseDisplay(d);
  return 0;
}
