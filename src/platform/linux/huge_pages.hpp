#pragma once

namespace vellumin {

// A capture moves tens of megabytes of pixels through fresh buffers, here and
// in the web processes. Backed by transparent huge pages they fault in a
// few hundred times fewer pieces, which on a virtual machine is most of the
// time a capture takes. glibc reads its tunables once at start, so this
// starts the program again, once, with malloc's huge-page tunable added to
// GLIBC_TUNABLES; the web processes inherit it. Returns if it cannot.
void start_with_huge_pages(char** argv);

}  // namespace vellumin
