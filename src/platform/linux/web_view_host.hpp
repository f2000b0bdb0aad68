#pragma once
// The web views: one WebKit context serving the embedded page bundle over
// the "vellumin" scheme, and one view per window, all sharing one web
// process. Event-loop thread only, except where a method says otherwise.
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "context/application_context.hpp"
#include "platform/json.hpp"
#include "platform/linux/gtk_windows.hpp"
#include "platform/linux/web_process_protocol.hpp"
#include "platform/page_pieces.hpp"
#include "platform/result.hpp"
#include "platform/types.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitSettings WebKitSettings;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;
typedef struct _JSCContext JSCContext;

namespace vellumin {


// The promise of one page message, answered exactly once. send() and the
// destructor may run on any thread: both hand the work to the main loop. An
// answer never sent is replaced by `unanswered` when the last owner lets go.
class ScriptReply {
 public:
  ScriptReply(WebKitScriptMessageReply* reply, JSCContext* context, std::string unanswered);
  ~ScriptReply();
  ScriptReply(const ScriptReply&) = delete;
  ScriptReply& operator=(const ScriptReply&) = delete;

  // `text` is handed to the page's promise as a string.
  static void send(std::shared_ptr<ScriptReply> reply, std::string text);

 private:
  void deliver(const std::string& text);
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::string unanswered_;
  bool answered_ = false;  // main loop only
};

// What the pages may load and run: the bundle's own files only (screenshots
// travel as data: and blob: images, or as pixels the page reads), no inline
// or remote script, no frames.
// WebAssembly may be compiled (the scrolling capture's matcher carries its own
// module); that allows no text to be run as script.
inline constexpr char kContentSecurityPolicy[] =
    "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; img-src 'self' data: blob:; object-src 'none'; frame-src 'none'; child-src 'none'; "
    "worker-src 'none'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'";

// The JavaScript source that defines window.__VELLUMIN__ for the window
// `label`. Its post(text) sends a message with `token`, which only the view's
// top-level document is given, a new one for each document; the native side
// judges a message without it like one from a page elsewhere. Everything the
// sender calls is taken before any page script runs, so a page that replaces
// the channel's postMessage, Reflect.apply or Promise's then later never
// sees the token; window.__VELLUMIN__ cannot be replaced. A long text is
// sent in pieces (page_pieces.hpp), one after the other, and answered once
// whole, or with the refusal of the piece that was refused.
std::string page_bootstrap_script(std::string_view label, std::string_view token);
// The call that hands an event to the page's listeners.
std::string event_dispatch_script(std::string_view event, const Json& payload);

// A page that crashes this often within a minute crashes as soon as it
// loads: loading it again would only spin.
class CrashCounter {
 public:
  static constexpr size_t kLimit = 3;
  static constexpr std::chrono::seconds kWindow{60};
  // Counts a crash at `now`; true while the page may be loaded again.
  bool may_reload(std::chrono::steady_clock::time_point now);

 private:
  std::deque<std::chrono::steady_clock::time_point> recent_;
};

class WebViewHost final : public GtkWindows::BackdropWatcher {
 public:
  // (window label, the page's address, the message text, its reply)
  using MessageHandler = std::function<void(const std::string& label, std::string url, std::string text,
                                            std::shared_ptr<ScriptReply> reply)>;
  // `drawn_on_cpu`: labels of transparent windows whose page is opaque
  // whenever it is on screen, so it needs no compositing of its own: on the
  // CPU, a page's transparent parts keep what was drawn there before.
  explicit WebViewHost(std::set<std::string> drawn_on_cpu = {});
  ~WebViewHost();

  // Prepares the context that serves `assets`, which must outlive the host.
  // Fails with a display text when the web view runtime is not installed.
  Status start(const EmbeddedAssetTable& assets, const std::string& identifier, MessageHandler on_message);
  // A view for the window of `def`; every view after the first shares the
  // first one's web process, also after that process crashed. A view whose
  // page crashed CrashCounter::kLimit times within a minute stays empty.
  // No frame of a page loads a document.
  Result<GtkWidget*> create_view(const WindowDefinition& def);
  // Loads the definition's page into `view`.
  void load(GtkWidget* view, const WindowDefinition& def);
  // Runs `script` in the page shown by `view`, not waiting for it.
  void evaluate(GtkWidget* view, const std::string& script);
  // Gives the page of `view` the frozen screen its window shows now (null:
  // none), which it reads as pixels (kFrozenScreenFunction). Before anything
  // that tells the page of it, which then finds it there.
  void backdrop_changed(GtkWidget* view, const std::shared_ptr<const RgbaImage>& image) override;
  // Makes the memory for such pictures ready.
  void backdrop_expected(GtkWidget* view, uint32_t width, uint32_t height) override;
  // The address of the page `view` shows now.
  static std::string page_url(GtkWidget* view);

 private:
  friend struct WebViewCallbacks;
  struct View;
  View* view_of(GtkWidget* widget) const;

  const EmbeddedAssetTable* assets_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  WebKitSettings* settings_ = nullptr;
  WebKitSettings* transparent_settings_ = nullptr;  // overlay and recorder
  WebKitWebView* first_view_ = nullptr;
  MessageHandler on_message_;
  std::set<std::string> drawn_on_cpu_;
  std::vector<std::unique_ptr<View>> views_;
};

}  // namespace vellumin
