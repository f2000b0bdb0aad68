// Test fixture, preloaded into the real program by the page tests: appends
// the script in the file named by $VELLUMIN_PAGE_PROBE to the program's own
// page bootstrap, so a test can run code in the program's pages while the
// program itself carries no hook for it. The script runs where the bootstrap
// runs: at document start, in the top document of each window's own page.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef void* (*UserScriptNew)(const char*, int, int, const char* const*, const char* const*);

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
  const char* path = getenv("VELLUMIN_PAGE_PROBE");
  char* probe = path && strstr(source, "__VELLUMIN__") ? read_file(path) : NULL;
  if (!probe) return real(source, frames, time, allow, block);
  size_t length = strlen(source) + strlen(probe) + 2;
  char* joined = malloc(length);
  snprintf(joined, length, "%s\n%s", source, probe);
  void* script = real(joined, frames, time, allow, block);
  free(joined);
  free(probe);
  return script;
}
