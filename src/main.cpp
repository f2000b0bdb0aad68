/*
 * Program entry: sets up huge pages, then runs the program on the Linux platform.
 */
#include "lib/run.hpp"
#include "platform/linux/huge_pages.hpp"

namespace {

int program_entry() {
  auto platform = vellumin::make_linux_platform();
  return vellumin::run(*platform);
}

}  // namespace

int main(int, char** argv) {
  vellumin::start_with_huge_pages(argv);
  return program_entry();
}
