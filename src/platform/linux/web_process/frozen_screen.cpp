// The program's module in WebKit's web process, which draws every page:
// it keeps, for each page, the frozen screen its window shows (sent by the
// program in shared memory, see web_process_protocol.hpp), and gives it to
// that page's own top-level document as pixels on request. Web process main
// thread only.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <map>
#include <memory>
#include <string_view>

#include "platform/linux/fd.hpp"
#include "platform/linux/web_process_protocol.hpp"

namespace {

using namespace vellumin;

// The largest picture taken: the 2^28 pixels a canvas holds.
constexpr uint64_t kMostPixels = uint64_t{1} << 28;

// One file's memory, mapped for reading; kept while the program sends the
// same file again, as it does for every picture of the same size.
struct Mapping {
  dev_t device = 0;
  ino_t inode = 0;
  const uint8_t* bytes = nullptr;
  size_t size = 0;
  Mapping(dev_t d, ino_t i, const uint8_t* b, size_t s) : device(d), inode(i), bytes(b), size(s) {}
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping() { munmap(const_cast<uint8_t*>(bytes), size); }
};

struct Frozen {
  std::unique_ptr<Mapping> mapping;
  uint32_t width = 0, height = 0;
  bool shown = false;  // the window shows this picture now
};

// By page id.
std::map<guint64, Frozen>& frozen_screens() {
  static std::map<guint64, Frozen> screens;
  return screens;
}

// Takes in what the program says the window shows now: no picture keeps
// the memory mapped for the next one. A message that cannot be read leaves
// the page with no picture: it then asks the program for one the slow way.
void receive(guint64 page, WebKitUserMessage* message) {
  Frozen& frozen = frozen_screens()[page];
  frozen.shown = false;
  GVariant* size = webkit_user_message_get_parameters(message);
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  if (!size && !fds) return;
  if (!size || !g_variant_is_of_type(size, G_VARIANT_TYPE("(uu)")) || !fds || g_unix_fd_list_get_length(fds) != 1) {
    frozen.mapping.reset();
    return;
  }
  uint32_t width = 0, height = 0;
  g_variant_get(size, "(uu)", &width, &height);
  const uint64_t pixels = uint64_t(width) * height;
  posix::Fd fd(g_unix_fd_list_get(fds, 0, nullptr));
  struct stat file {};
  if (fd.get() < 0 || pixels == 0 || pixels > kMostPixels || fstat(fd.get(), &file) != 0 ||
      uint64_t(file.st_size) < pixels * 4) {
    frozen.mapping.reset();
    return;
  }
  const size_t bytes = size_t(pixels * 4);
  Mapping* kept = frozen.mapping.get();
  if (!kept || kept->device != file.st_dev || kept->inode != file.st_ino || kept->size != bytes) {
    void* at = mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd.get(), 0);
    frozen.mapping.reset();
    if (at != MAP_FAILED)
      frozen.mapping = std::make_unique<Mapping>(file.st_dev, file.st_ino, static_cast<const uint8_t*>(at), bytes);
  }
  if (!frozen.mapping) return;
  frozen.width = width;
  frozen.height = height;
  frozen.shown = true;
}

gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (std::string_view(webkit_user_message_get_name(message)) != kFrozenScreenMessage) return FALSE;
  receive(webkit_web_page_get_id(page), message);
  return TRUE;
}

// The Uint8ClampedArray of `bytes` bytes to copy the pixels into: `into`
// when it is one of that length, else a new one. A page that hands back the
// last picture's array saves what a fresh one costs: a screen's worth of page
// faults, more than the copy itself.
JSCValue* array_for(JSCContext* context, JSCValue* into, size_t bytes) {
  gsize length = 0;
  if (into && jsc_value_is_typed_array(into) && jsc_value_typed_array_get_type(into) == JSC_TYPED_ARRAY_UINT8_CLAMPED &&
      jsc_value_typed_array_get_length(into) == bytes && jsc_value_typed_array_get_data(into, &length) && length == bytes)
    return JSC_VALUE(g_object_ref(into));
  return jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8_CLAMPED, bytes);
}

// { width, height, pixels } of the page's frozen screen, or null; the pixels
// are the page's own copy, in `into` where it fits.
JSCValue* frozen_screen(JSCValue* into, gpointer page_id) {
  JSCContext* context = jsc_context_get_current();
  auto found = frozen_screens().find(GPOINTER_TO_SIZE(page_id));
  if (found == frozen_screens().end() || !found->second.shown || !found->second.mapping)
    return jsc_value_new_null(context);
  const Frozen& frozen = found->second;
  const size_t bytes = frozen.mapping->size;
  JSCValue* pixels = array_for(context, into, bytes);
  gsize length = 0;
  auto* data = static_cast<uint8_t*>(pixels ? jsc_value_typed_array_get_data(pixels, &length) : nullptr);
  if (!data || length != bytes) {
    if (pixels) g_object_unref(pixels);
    return jsc_value_new_null(context);
  }
  std::memcpy(data, frozen.mapping->bytes, bytes);
  JSCValue* out = jsc_value_new_object(context, nullptr, nullptr);
  JSCValue* width = jsc_value_new_number(context, frozen.width);
  JSCValue* height = jsc_value_new_number(context, frozen.height);
  jsc_value_object_set_property(out, "width", width);
  jsc_value_object_set_property(out, "height", height);
  jsc_value_object_set_property(out, "pixels", pixels);
  g_object_unref(width);
  g_object_unref(height);
  g_object_unref(pixels);
  return out;
}

// Only our own top-level documents get the function; a frame never does.
void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  const char* uri = webkit_frame_get_uri(frame);
  if (!webkit_frame_is_main_frame(frame) || !uri || !std::string_view(uri).starts_with(kPageOrigin)) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  if (!context) return;
  JSCValue* function = jsc_value_new_function(context, kFrozenScreenFunction, G_CALLBACK(frozen_screen),
                                              GSIZE_TO_POINTER(webkit_web_page_get_id(page)), nullptr, JSC_TYPE_VALUE,
                                              1, JSC_TYPE_VALUE);
  JSCValue* global = jsc_context_get_global_object(context);
  // Not writable, enumerable or configurable: a script cannot swap it.
  jsc_value_object_define_property_data(global, kFrozenScreenFunction, JSCValuePropertyFlags(0), function);
  g_object_unref(global);
  g_object_unref(function);
  g_object_unref(context);
}

void forget_page(gpointer page_id, GObject*) { frozen_screens().erase(GPOINTER_TO_SIZE(page_id)); }

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  const guint64 id = webkit_web_page_get_id(page);
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), nullptr);
  g_object_weak_ref(G_OBJECT(page), forget_page, GSIZE_TO_POINTER(id));
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
