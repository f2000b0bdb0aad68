#pragma once
// One error representation across every interface: the display text itself.
// Native errors (errno, GError, X errors) become text at the adapter's edge.
#include <expected>
#include <string>
#include <string_view>

namespace vellumin {

template <class T>
using Result = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// "No such file or directory (os error 2)": the system's message, then the code.
std::string os_error_text(int code);

// `line` and its "\n" in one write, flushed: lines from different threads never interleave.
void write_stderr_line(std::string_view line);

}  // namespace vellumin
