#include "platform/linux/web_view_host.hpp"

#include <dlfcn.h>
#include <gio/gunixfdlist.h>
#include <gtk/gtk.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <utility>

#include "context/capability.hpp"
#include "platform/linux/fd.hpp"
#include "platform/linux/main_loop.hpp"
#include "platform/linux/xdg_autostart.hpp"

namespace vellumin {

// The memory a view's page reads its window's frozen screen from: kept for
// the next picture of the same size, whose copy then faults in no page.
struct SharedPixels {
  posix::Fd fd;
  uint8_t* bytes = nullptr;
  size_t size = 0;
  std::weak_ptr<const RgbaImage> holds;  // the picture in it
  bool told = false;                     // the page was last told of a picture

  SharedPixels() = default;
  SharedPixels(const SharedPixels&) = delete;
  SharedPixels& operator=(const SharedPixels&) = delete;
  ~SharedPixels() { release(); }

  void release() {
    if (bytes) munmap(bytes, size);
    fd = posix::Fd();
    bytes = nullptr;
    size = 0;
    holds.reset();
  }

  bool prepare(size_t wanted) {
    if (bytes && size == wanted) return true;
    release();
    posix::Fd made(memfd_create("vellumin-frozen-screen", MFD_CLOEXEC));
    if (made.get() < 0 || ftruncate(made.get(), off_t(wanted)) != 0) return false;
    void* at = mmap(nullptr, wanted, PROT_READ | PROT_WRITE, MAP_SHARED, made.get(), 0);
    if (at == MAP_FAILED) return false;
    fd = std::move(made);
    bytes = static_cast<uint8_t*>(at);
    size = wanted;
    // Every page written once now, not at the first picture's copy.
    std::memset(bytes, 0, size);
    return true;
  }
};

struct WebViewHost::View {
  WebViewHost* host;
  std::string label;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;  // the view's, which holds it
  // The address of the document the view shows. Taken when a load commits,
  // not when it starts: a page that has only asked to go to our origin is
  // still the page it was.
  std::string committed_url;
  // Given to the view's top-level document alone (see page_bootstrap_script):
  // `token` to the one shown, `next_token` to the one being loaded, which
  // takes over when it commits.
  std::string token;
  std::string next_token;
  std::string page_address;  // the window's page, loaded again after a crash
  // The program has asked for its page and the view has not shown it yet:
  // the only time a view may go to a document.
  bool load_asked = false;
  CrashCounter crashes;
  // The pieces of long messages received so far; a new document starts with
  // none, and a message left unfinished is given up (pieces_timer).
  PagePieces pieces;
  guint pieces_timer = 0;
  SharedPixels frozen;

  ~View() {
    if (pieces_timer) g_source_remove(pieces_timer);
  }
};

namespace {

std::string page_address(const WindowDefinition& def) { return std::string(kPageOrigin) + def.url; }

std::string json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// WebKit starts its helper programs from a folder beside its library; without
// them the first view would end the process from inside WebKit.
Status check_runtime() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&webkit_web_view_new), &info) || !info.dli_fname)
    return {};  // cannot tell where the library is; let WebKit try
  auto helpers = std::filesystem::path(info.dli_fname).parent_path() / "webkit2gtk-4.1";
  for (const char* program : {"WebKitWebProcess", "WebKitNetworkProcess"}) {
    auto path = helpers / program;
    if (::access(path.c_str(), X_OK) != 0)
      return fail("the web view runtime is incomplete: " + path.string() + " cannot be run (" +
                  os_error_text(errno) + "); reinstall WebKitGTK 4.1 (libwebkit2gtk-4.1-0)");
  }
  return {};
}

// Every response carries the policy, so whatever document of ours is shown
// runs under it.
SoupMessageHeaders* response_headers(const char* content_type) {
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", content_type);
  soup_message_headers_replace(headers, "Content-Security-Policy", kContentSecurityPolicy);
  return headers;
}

void finish_with_status(WebKitURISchemeRequest* request, int status, const char* reason) {
  GInputStream* empty = g_memory_input_stream_new();
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(empty, 0);
  webkit_uri_scheme_response_set_status(response, guint(status), reason);
  webkit_uri_scheme_response_set_content_type(response, "text/plain");
  webkit_uri_scheme_response_set_http_headers(response, response_headers("text/plain"));
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(empty);
}

// 128 random bits as hex: what a frame would have to guess to pass as the page.
std::string random_token() {
  uint8_t bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::abort();  // no randomness to be had: better no program than a guessable token
    }
    got += size_t(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// Compares in time that does not depend on where the texts differ.
bool same_token(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Appends the text of a string value as UTF-8, all of it: a NUL character in
// it is kept, where the C string of jsc_value_to_string would end there.
void append_string(JSCValue* value, std::string& out) {
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  if (!bytes) return;
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  out.append(data ? data : "", size);
  g_bytes_unref(bytes);
}

// The string property `name` of `object`, if it is one, as the UTF-8 JSC
// made of it, NUL characters included: read in place, not copied again.
class StringProperty {
 public:
  StringProperty(JSCValue* object, const char* name) {
    JSCValue* value = jsc_value_object_get_property(object, name);
    if (value && jsc_value_is_string(value)) bytes_ = jsc_value_to_string_as_bytes(value);
    if (value) g_object_unref(value);
  }
  ~StringProperty() {
    if (bytes_) g_bytes_unref(bytes_);
  }
  StringProperty(const StringProperty&) = delete;
  StringProperty& operator=(const StringProperty&) = delete;
  std::string_view text() const {
    if (!bytes_) return {};
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes_, &size));
    return data ? std::string_view(data, size) : std::string_view();
  }

 private:
  GBytes* bytes_ = nullptr;
};

std::string string_property(JSCValue* object, const char* name) {
  return std::string(StringProperty(object, name).text());
}

// A number property as the script's double; none when it is not a number.
std::optional<double> number_property(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::optional<double> out;
  if (value && jsc_value_is_number(value)) out = jsc_value_to_double(value);
  if (value) g_object_unref(value);
  return out;
}

// Answers a page's message at once with `text`.
void answer_now(JSCValue* message, WebKitScriptMessageReply* reply, const std::string& text) {
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(message), text.c_str());
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
}

std::string error_answer(const std::string& why) { return json_text(Json{{"err", why}}); }

// Only the program's own document may be a view's page; the only document
// it shows is its own page, loaded when the program asks.
bool own_page(const char* uri) { return uri && std::string_view(uri).starts_with(kPageOrigin); }

// What a menu of WebKit's offers on our pages: editing a text field and
// spelling. Going back, forward or reloading would reset or replace the page;
// opening or saving links and images would show or fetch something else.
bool offered(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
      return true;
    default:
      return false;
  }
}

void free_bytes(gpointer data) { delete static_cast<std::vector<uint8_t>*>(data); }

// Only the bundle's own origin is served, each file by its exact path; no
// page file is ever read from disk.
void finish_with_body(WebKitURISchemeRequest* request, std::vector<uint8_t> content, const char* content_type,
                      bool may_keep) {
  auto* bytes = new std::vector<uint8_t>(std::move(content));
  GBytes* body = g_bytes_new_with_free_func(bytes->data(), bytes->size(), free_bytes, bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, content_type);
  // The type also as a header, so the page's own fetches see it.
  SoupMessageHeaders* headers = response_headers(content_type);
  // A screen is the moment's: no cache may keep it or hand it back later.
  if (!may_keep) soup_message_headers_replace(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

}  // namespace

struct WebViewCallbacks {
static void serve(WebKitURISchemeRequest* request, gpointer data) {
  bool finished = false;
  bool ok = guarded("serving a page file", [&] {
    auto* host = static_cast<WebViewHost*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::optional<ServedAsset> asset;
    if (uri && path && is_local_page(uri)) asset = host->assets_->get(path);
    finished = true;
    if (!asset) return finish_with_status(request, 404, "Not Found");
    finish_with_body(request, std::move(asset->bytes), asset->content_type.c_str(), true);
  });
  if (!ok && !finished) finish_with_status(request, 500, "Internal Server Error");
}

// The page's script (page_bootstrap_script) with `token`, in place of the one before.
static void install_bootstrap(WebViewHost::View& view, const std::string& token) {
  std::string bootstrap = page_bootstrap_script(view.label, token);
  std::string own_pages = std::string(kPageOrigin) + "*";
  const char* const allow[] = {own_pages.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new(bootstrap.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_remove_all_scripts(view.content);
  webkit_user_content_manager_add_script(view.content, script);
  webkit_user_script_unref(script);
}

static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer data) {
  auto* view = static_cast<WebViewHost::View*>(data);
  bool answered = false;  // or handed on, to be answered later
  bool ok = guarded("reading a page's message", [&] { receive_message(view, value, reply, answered); });
  if (!ok && !answered) answer_now(value, reply, error_answer("the program could not take this message"));
  return TRUE;
}

static void receive_message(WebViewHost::View* view, JSCValue* value, WebKitScriptMessageReply* reply,
                            bool& answered) {
  // The page's own messages come as {token, text}; a bare text (or a wrong
  // token) was posted by something else in the view, a frame most likely.
  std::string text;
  bool from_page = false;
  if (jsc_value_is_string(value)) {
    append_string(value, text);
  } else if (jsc_value_is_object(value)) {
    from_page = same_token(string_property(value, "token"), view->token);
    if (from_page && jsc_value_object_has_property(value, "id")) {
      auto whole = gather_piece(view, value);
      if (!whole || !*whole) {
        answered = true;
        return answer_now(value, reply, whole ? std::string() : error_answer(whole.error()));
      }
      text = std::move(**whole);
    } else {
      text = string_property(value, "text");
    }
  }
  auto pending = std::make_shared<ScriptReply>(reply, jsc_value_get_context(value),
                                               error_answer("the request ended without an answer"));
  answered = true;
  if (!view->host->on_message_) {
    ScriptReply::send(std::move(pending), error_answer("the native side is not ready"));
    return;
  }
  // Without the token the sender is judged like a page from elsewhere.
  view->host->on_message_(view->label, from_page ? view->committed_url : std::string(), std::move(text),
                          std::move(pending));
}

// A long message comes as pieces {token, id, more, size}, each answered at
// once, then {token, id, text} with the last piece. WebKit holds a message
// about three times over while it hands it on (600 MB for 200 MB of text); a
// piece costs that only for its own megabyte. The whole text with the last
// piece, none before it.
static Result<std::optional<std::string>> gather_piece(WebViewHost::View* view, JSCValue* message) {
  const bool last = !jsc_value_object_has_property(message, "more");
  StringProperty piece(message, last ? "text" : "more");
  auto whole = view->pieces.add(number_property(message, "id").value_or(0), last, number_property(message, "size"),
                                piece.text(), std::chrono::steady_clock::now());
  if (view->pieces.open() && !view->pieces_timer)
    view->pieces_timer = g_timeout_add_seconds(15, on_pieces_timer, view);
  return whole;
}

// Gives up the messages a page left unfinished.
static gboolean on_pieces_timer(gpointer data) {
  auto* view = static_cast<WebViewHost::View*>(data);
  view->pieces.drop_idle(std::chrono::steady_clock::now());
  if (view->pieces.open()) return G_SOURCE_CONTINUE;
  view->pieces_timer = 0;
  return G_SOURCE_REMOVE;
}

// A view shows its own page and nothing else: the only top-level navigation
// is the load of one of our own documents the program asked for (load(), a
// crashed page's reload). A link, a form, back, forward, reload, a new
// window, a file or link dropped on the window or a script never replaces
// or resets it. No frame ever loads
// a document either: a frame's own address, a data: text or a srcdoc could
// otherwise run script beside the page (the page's policy refuses most of
// them before they leave; this holds for what it does not cover).
static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer data) {
  auto* view = static_cast<WebViewHost::View*>(data);
  return guarded("deciding a navigation", gboolean(FALSE), [&]() -> gboolean {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (webkit_response_policy_decision_is_main_frame_main_resource(response) &&
          own_page(webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response))))
        return FALSE;
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      auto* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      const auto kind = webkit_navigation_action_get_navigation_type(action);
      if (view->load_asked && own_page(uri) && kind == WEBKIT_NAVIGATION_TYPE_OTHER) {
        // The coming document's token. (A frame's navigation, refused by
        // its response, makes one the next document replaces.)
        view->next_token = random_token();
        install_bootstrap(*view, view->next_token);
        return FALSE;
      }
      // A frame's own first documents are refused without a word.
      if (uri && !g_str_has_prefix(uri, "about:") && !g_str_has_prefix(uri, "data:"))
        write_stderr_line("[webview] the page of the " + view->label + " window may not load " +
                          std::string(uri).substr(0, 200));
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  });
}

static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                gpointer) {
  return guarded("offering a menu", gboolean(TRUE), [&]() -> gboolean {
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    bool after_item = false;  // a separator only between kept items
    for (GList* at = items; at; at = at->next) {
      auto* item = static_cast<WebKitContextMenuItem*>(at->data);
      bool keep = webkit_context_menu_item_is_separator(item)
                      ? after_item
                      : offered(webkit_context_menu_item_get_stock_action(item));
      if (keep) after_item = !webkit_context_menu_item_is_separator(item);
      else webkit_context_menu_remove(menu, item);
    }
    g_list_free(items);
    GList* left = webkit_context_menu_get_items(menu);
    GList* last = g_list_last(left);
    if (last && webkit_context_menu_item_is_separator(static_cast<WebKitContextMenuItem*>(last->data)))
      webkit_context_menu_remove(menu, static_cast<WebKitContextMenuItem*>(last->data));
    // Nothing left: no menu at all.
    return webkit_context_menu_get_n_items(menu) == 0;
  });
}

static void on_load_changed(WebKitWebView* web_view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* view = static_cast<WebViewHost::View*>(data);
  guarded("following a page's load", [&] {
    const char* uri = webkit_web_view_get_uri(web_view);
    view->committed_url = uri ? uri : "";
    view->load_asked = false;
    // The new document's token; the last one's pieces and messages are void.
    if (!view->next_token.empty()) view->token = std::exchange(view->next_token, std::string());
    view->pieces.clear();
  });
}

static void on_view_destroyed(GtkWidget*, gpointer data) {
  auto* view = static_cast<WebViewHost::View*>(data);
  auto& views = view->host->views_;
  if (view->host->first_view_ == view->view) view->host->first_view_ = nullptr;
  std::erase_if(views, [&](const auto& v) { return v.get() == view; });
}

static void on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* view = static_cast<WebViewHost::View*>(data);
  guarded("reloading a crashed page", [&] {
    const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory" : "crashed";
    bool again = view->crashes.may_reload(std::chrono::steady_clock::now());
    std::string line = "[webview] the page of the " + view->label + " window " + why +
                       (again ? "; loading it again"
                              : " " + std::to_string(CrashCounter::kLimit) +
                                    " times within a minute; it is not loaded again");
    write_stderr_line(line);
    view->pieces.clear();
    if (!again) return;
    // A reload starts a process of its own for each view (four after one
    // crash of the shared process); a new load joins the related view's.
    view->load_asked = true;
    webkit_web_view_load_uri(view->view, view->page_address.c_str());
  });
}
};

// ---- ScriptReply -----------------------------------------------------------

ScriptReply::ScriptReply(WebKitScriptMessageReply* reply, JSCContext* context, std::string unanswered)
    : reply_(webkit_script_message_reply_ref(reply)),
      context_(JSC_CONTEXT(g_object_ref(context))),
      unanswered_(std::move(unanswered)) {}

ScriptReply::~ScriptReply() {
  auto* reply = reply_;
  auto* context = context_;
  std::string last = answered_ ? std::string() : std::move(unanswered_);
  run_on_main_loop([reply, context, last = std::move(last)] {
    if (!last.empty()) {
      JSCValue* value = jsc_value_new_string(context, last.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
    }
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  });
}

void ScriptReply::send(std::shared_ptr<ScriptReply> reply, std::string text) {
  run_on_main_loop([reply = std::move(reply), text = std::move(text)] { reply->deliver(text); });
}

void ScriptReply::deliver(const std::string& text) {
  if (answered_) return;
  answered_ = true;
  JSCValue* value = jsc_value_new_string(context_, text.c_str());
  webkit_script_message_reply_return_value(reply_, value);
  g_object_unref(value);
}

// ---- Scripts -------------------------------------------------------------

std::string page_bootstrap_script(std::string_view label, std::string_view token) {
  return "(function () {\n"
         "  'use strict';\n"
         "  var channel = window.webkit.messageHandlers.vellumin;\n"
         "  var send = channel.postMessage, apply = Reflect.apply, then = Promise.prototype.then;\n"
         "  var min = Math.min, slice = String.prototype.slice, code = String.prototype.charCodeAt;\n"
         "  var define = Object.defineProperty, freeze = Object.freeze, Map_ = Map;\n"
         "  var token = " + json_text(Json(std::string(token))) + ";\n"
         "  var piece = " + std::to_string(kPageMessagePiece) + ";\n"
         "  var sent = 0;\n"
         "  var listeners = new Map_();\n"
         "  var postMessage = function (message) { return apply(send, channel, [message]); };\n"
         "  var native = {\n"
         "    label: " + json_text(Json(std::string(label))) + ",\n"
         "    listeners: listeners,\n"
         "    post: function (text) {\n"
         "      text = '' + text;\n"
         "      if (text.length <= piece) return postMessage({ token: token, text: text });\n"
         "      var id = ++sent, from = 0;\n"
         "      var next = function () {\n"
         "        var to = min(from + piece, text.length);\n"
         "        // Never between the two halves of a surrogate pair.\n"
         "        if (to < text.length && (apply(code, text, [to - 1]) & 0xFC00) === 0xD800) to -= 1;\n"
         "        var part = apply(slice, text, [from, to]), size = from === 0 ? text.length : 0;\n"
         "        from = to;\n"
         "        if (to === text.length) return postMessage({ token: token, id: id, text: part });\n"
         "        // A piece is answered '' once kept, or with its refusal, which ends the message.\n"
         "        return apply(then, postMessage({ token: token, id: id, more: part, size: size }),\n"
         "                     [function (answer) { return answer === '' ? next() : answer; }]);\n"
         "      };\n"
         "      return next();\n"
         "    },\n"
         "    dispatch: function (name, payload) {\n"
         "      var handlers = listeners.get(name);\n"
         "      if (!handlers) return;\n"
         "      Array.from(handlers).forEach(function (handler) {\n"
         "        try { handler(payload); } catch (e) { console.error(e); }\n"
         "      });\n"
         "    },\n"
         "  };\n"
         "  define(window, '__VELLUMIN__', { value: freeze(native), writable: false, configurable: false });\n"
         "})();\n";
}

std::string event_dispatch_script(std::string_view event, const Json& payload) {
  return "window.__VELLUMIN__ && window.__VELLUMIN__.dispatch && window.__VELLUMIN__.dispatch(" +
         json_text(Json(std::string(event))) + ", " + json_text(payload) + ");";
}

// ---- CrashCounter ----------------------------------------------------------

bool CrashCounter::may_reload(std::chrono::steady_clock::time_point now) {
  while (!recent_.empty() && now - recent_.front() >= kWindow) recent_.pop_front();
  recent_.push_back(now);
  return recent_.size() < kLimit;
}

// ---- WebViewHost -----------------------------------------------------------

WebViewHost::WebViewHost(std::set<std::string> drawn_on_cpu) : drawn_on_cpu_(std::move(drawn_on_cpu)) {}

WebViewHost::~WebViewHost() {
  for (auto& view : views_) g_signal_handlers_disconnect_by_data(view->view, view.get());
  if (settings_) g_object_unref(settings_);
  if (transparent_settings_) g_object_unref(transparent_settings_);
  // The context lives as long as its views; the process ends with both.
}

Status WebViewHost::start(const EmbeddedAssetTable& assets, const std::string& identifier,
                          MessageHandler on_message) {
  if (context_) return fail("the web views are already started");
  if (auto runtime = check_runtime(); !runtime) return runtime;
  assets_ = &assets;
  on_message_ = std::move(on_message);

  auto data = std::filesystem::path(g_get_user_data_dir()) / identifier / "webview";
  auto cache = std::filesystem::path(g_get_user_cache_dir()) / identifier / "webview";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  // Every page comes from memory and nothing is browsed: no memory cache to speak of.
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  // Our module in the web process hands each page its window's frozen screen.
  if (auto executable = running_executable()) {
    auto folder = executable->parent_path() / kWebProcessFolder;
    webkit_web_context_set_web_extensions_directory(context_, folder.c_str());
  }
  webkit_web_context_register_uri_scheme(context_, "vellumin", WebViewCallbacks::serve, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, "vellumin");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "vellumin");

  settings_ = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings_, FALSE);
  webkit_settings_set_enable_page_cache(settings_, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings_, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings_, FALSE);
  // Opaque pages draw fine on the CPU; GPU compositing cost about 0.9 s of
  // start-up and 100 MB with a software GL (bench/startup.py).
  webkit_settings_set_hardware_acceleration_policy(settings_, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // On the CPU path a transparent page's repaints are drawn over what it
  // showed before, so a frame dragged across the recorder left trails; the
  // composited path starts every frame clear.
  transparent_settings_ = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(transparent_settings_, FALSE);
  webkit_settings_set_enable_page_cache(transparent_settings_, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(transparent_settings_, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(transparent_settings_, FALSE);
  webkit_settings_set_hardware_acceleration_policy(transparent_settings_, WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
  return {};
}

Result<GtkWidget*> WebViewHost::create_view(const WindowDefinition& def) {
  if (!context_) return fail("the web views are not started");
  auto entry = std::make_unique<View>();
  entry->host = this;
  entry->label = def.label;
  entry->token = random_token();
  entry->page_address = page_address(def);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  entry->content = content;
  // Only our own top-level documents get the bootstrap and its token.
  WebViewCallbacks::install_bootstrap(*entry, entry->token);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, "vellumin", nullptr)) {
    g_object_unref(content);
    return fail("cannot register the page's message handler for " + def.label);
  }
  g_signal_connect(content, "script-message-with-reply-received::vellumin", G_CALLBACK(WebViewCallbacks::on_script_message),
                   entry.get());

  // A content manager of its own per view, so each page is told its label
  // and each message says which window sent it; one web process for all.
  WebKitSettings* settings = def.transparent && !drawn_on_cpu_.contains(def.label) ? transparent_settings_ : settings_;
  GtkWidget* widget =
      first_view_ ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first_view_,
                                            "user-content-manager", content, "settings", settings, nullptr))
                  : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                            "user-content-manager", content, "settings", settings, nullptr));
  g_object_unref(content);  // the view holds it
  if (!widget) return fail("cannot create the web view of " + def.label);
  auto* view = WEBKIT_WEB_VIEW(widget);
  entry->view = view;
  if (!first_view_) first_view_ = view;

  if (def.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  // Nothing dropped on a window reaches its page: a file or link would
  // otherwise become the window's document.
  gtk_drag_dest_unset(widget);
  g_signal_connect(widget, "load-changed", G_CALLBACK(WebViewCallbacks::on_load_changed), entry.get());
  g_signal_connect(widget, "destroy", G_CALLBACK(WebViewCallbacks::on_view_destroyed), entry.get());
  g_signal_connect(widget, "web-process-terminated", G_CALLBACK(WebViewCallbacks::on_process_terminated), entry.get());
  g_signal_connect(widget, "decide-policy", G_CALLBACK(WebViewCallbacks::on_decide_policy), entry.get());
  g_signal_connect(widget, "context-menu", G_CALLBACK(WebViewCallbacks::on_context_menu), nullptr);
  views_.push_back(std::move(entry));
  return widget;
}

void WebViewHost::load(GtkWidget* widget, const WindowDefinition& def) {
  View* view = view_of(widget);
  if (!view) return;
  view->page_address = page_address(def);
  view->load_asked = true;
  webkit_web_view_load_uri(view->view, view->page_address.c_str());
}

void WebViewHost::evaluate(GtkWidget* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script.data(), gssize(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

WebViewHost::View* WebViewHost::view_of(GtkWidget* widget) const {
  for (const auto& view : views_)
    if (GTK_WIDGET(view->view) == widget) return view.get();
  return nullptr;
}

void WebViewHost::backdrop_expected(GtkWidget* widget, uint32_t width, uint32_t height) {
  View* view = view_of(widget);
  if (view && !view->frozen.holds.lock()) (void)view->frozen.prepare(size_t(width) * height * 4);
}

void WebViewHost::backdrop_changed(GtkWidget* widget, const std::shared_ptr<const RgbaImage>& image) {
  View* found = view_of(widget);
  if (!found) return;
  View& view = *found;
  SharedPixels& shared = view.frozen;
  const bool valid = image && image->width && image->height &&
                     image->pixels.size() == size_t(image->width) * image->height * 4;
  if (!valid || !shared.prepare(image->pixels.size())) {
    shared.holds.reset();
    if (!shared.told) return;
    shared.told = false;
    webkit_web_view_send_message_to_page(view.view, webkit_user_message_new(kFrozenScreenMessage, nullptr), nullptr,
                                         nullptr, nullptr);
    return;
  }
  if (shared.holds.lock() != image) {
    std::memcpy(shared.bytes, image->pixels.data(), shared.size);
    shared.holds = image;
  }
  GUnixFDList* fds = g_unix_fd_list_new();
  if (g_unix_fd_list_append(fds, shared.fd.get(), nullptr) < 0) {
    g_object_unref(fds);
    return;
  }
  WebKitUserMessage* message = webkit_user_message_new_with_fd_list(
      kFrozenScreenMessage, g_variant_new("(uu)", image->width, image->height), fds);
  g_object_unref(fds);
  // Sent before anything that tells the page of a capture: one channel, in order.
  webkit_web_view_send_message_to_page(view.view, message, nullptr, nullptr, nullptr);
  shared.told = true;
}

std::string WebViewHost::page_url(GtkWidget* view) {
  const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(view));
  return uri ? uri : "";
}

}  // namespace vellumin
