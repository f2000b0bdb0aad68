#include "platform/linux/huge_pages.hpp"

#include <sys/auxv.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace vellumin {

namespace {
constexpr const char* kTunables = "GLIBC_TUNABLES";
constexpr const char* kHugePages = "glibc.malloc.hugetlb=1";
}  // namespace

void start_with_huge_pages(char** argv) {
  const char* have = std::getenv(kTunables);
  // Already asked (by us or by the user), or a secure start where glibc
  // would drop the setting and this would start again for ever.
  if ((have && std::strstr(have, "glibc.malloc.hugetlb=")) || getauxval(AT_SECURE)) return;
  std::string value = have && *have ? std::string(have) + ":" + kHugePages : std::string(kHugePages);
  if (::setenv(kTunables, value.c_str(), 1) != 0) return;
  // By its own path, not /proc/self/exe, so that the process keeps its name.
  char self[4096];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    self[n] = '\0';
    ::execv(self, argv);
  }
  ::execv("/proc/self/exe", argv);
  // Could not start again: run as we are, the web processes still get it.
}

}  // namespace vellumin
