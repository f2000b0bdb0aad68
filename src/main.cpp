#include "lib/run.hpp"

namespace {

int program_entry() {
  auto platform = vellumin::make_linux_platform();
  return vellumin::run(*platform);
}

}  // namespace

int main() { return program_entry(); }
