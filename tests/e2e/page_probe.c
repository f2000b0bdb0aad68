// Test fixture, preloaded into the real program by the page tests: appends
// the script in the file named by $VELLUMIN_PAGE_PROBE to the program's own
// page bootstrap, so a test can run code in the program's pages while the
// program itself carries no hook for it. The script runs where the bootstrap
// runs: at document start, in the top document of each window's own page.
// It finds VELLUMIN_PROBE_TOKEN set to that document's token, which page
// script is never given: a test plays a page whose token was lifted.
// With $VELLUMIN_PROBE_STALLS naming a file, it also writes there the longest
// time the program's main loop went without running a 5 ms timer, in
// microseconds, each time that grows; removing the file starts again
// (bench/big_payload.py).
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef void* (*UserScriptNew)(const char*, int, int, const char* const*, const char* const*);
typedef unsigned (*TimeoutAdd)(unsigned, int (*)(void*), void*);
typedef long long (*MonotonicTime)(void);

static MonotonicTime monotonic_time;
static long long last_tick, longest_gap;

// Removing the file starts the count again.
static int tick(void* path) {
  long long now = monotonic_time();
  if (access(path, F_OK) != 0) longest_gap = 0;
  if (last_tick && now - last_tick > longest_gap) {
    longest_gap = now - last_tick;
    FILE* f = fopen(path, "w");
    if (f) {
      fprintf(f, "%lld\n", longest_gap);
      fclose(f);
    }
  }
  last_tick = now;
  return 1;
}

// Started from the main thread, once GTK runs: the first bootstrap is made there.
static void watch_main_loop(void) {
  static int started;
  const char* path = getenv("VELLUMIN_PROBE_STALLS");
  if (started || !path) return;
  started = 1;
  TimeoutAdd timeout_add = (TimeoutAdd)dlsym(RTLD_DEFAULT, "g_timeout_add");
  monotonic_time = (MonotonicTime)dlsym(RTLD_DEFAULT, "g_get_monotonic_time");
  if (timeout_add && monotonic_time) timeout_add(5, tick, strdup(path));
}

static char* read_file(const char* path) {
  FILE* f = fopen(path, "rb");
  if (!f) return NULL;
  size_t size = 0, cap = 4096;
  char* text = malloc(cap);
  size_t n;
  while (text && (n = fread(text + size, 1, cap - size - 1, f)) > 0) {
    size += n;
    if (cap - size < 2) text = realloc(text, cap *= 2);
  }
  fclose(f);
  if (text) text[size] = '\0';
  return text;
}

void* webkit_user_script_new(const char* source, int frames, int time, const char* const* allow,
                             const char* const* block) {
  UserScriptNew real = (UserScriptNew)dlsym(RTLD_NEXT, "webkit_user_script_new");
  watch_main_loop();
  const char* path = getenv("VELLUMIN_PAGE_PROBE");
  char* probe = path && strstr(source, "__VELLUMIN__") ? read_file(path) : NULL;
  if (!probe) return real(source, frames, time, allow, block);
  // The bootstrap's `var token = "<hex>";`.
  const char* at = strstr(source, "var token = \"");
  char token[65] = "";
  if (at) {
    at += strlen("var token = \"");
    size_t n = strspn(at, "0123456789abcdef");
    if (n < sizeof token) memcpy(token, at, n), token[n] = '\0';
  }
  size_t length = strlen(source) + strlen(probe) + sizeof token + 64;
  char* joined = malloc(length);
  snprintf(joined, length, "%s\nvar VELLUMIN_PROBE_TOKEN = \"%s\";\n%s", source, token, probe);
  void* script = real(joined, frames, time, allow, block);
  free(joined);
  free(probe);
  return script;
}
