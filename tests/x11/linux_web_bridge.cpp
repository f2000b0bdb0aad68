// The page channel through a real web view: the embedded page served over the
// custom scheme, the injected label, commands with replies, events, the access check.
#include <arpa/inet.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>
// After gtest, whose names Xlib's macros would hide.
#include <gdk/gdkx.h>
#undef None
#undef Status
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "context/application_context.hpp"
#include "pages/page_message.hpp"
#include "pages/router.hpp"
#include "platform/linux/gtk_windows.hpp"
#include "platform/linux/main_loop.hpp"
#include "platform/linux/web_bridge.hpp"
#include "platform/linux/web_view_host.hpp"
#include "services_support.hpp"

namespace vellumin {
namespace {

struct ScriptOutcome {
  bool done = false;
  std::optional<std::string> value;
  std::string error;
};

void on_script_done(GObject* object, GAsyncResult* result, gpointer data) {
  auto* out = static_cast<ScriptOutcome*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(object), result, &error);
  if (!value) {
    out->error = take_error_text(error);
  } else {
    char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
    out->value = text ? text : "undefined";
    g_free(text);
    g_object_unref(value);
  }
  out->done = true;
}

// A web server on 127.0.0.1 that answers every request with `body` as HTML
// and remembers the request lines.
class TinyWebServer {
 public:
  explicit TinyWebServer(std::string body) : body_(std::move(body)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size);
    ::listen(fd_, 16);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~TinyWebServer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> requests() {
    std::lock_guard guard(mutex_);
    return requests_;
  }

 private:
  void serve() {
    for (;;) {
      int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      // A connection opened ahead of a navigation may never send a request.
      timeval patience{1, 0};
      ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
      char buffer[4096];
      ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n > 0) {
        std::string head(buffer, size_t(n));
        std::lock_guard guard(mutex_);
        requests_.push_back(head.substr(0, head.find("\r\n")));
      } else {
        ::close(client);
        continue;
      }
      std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                           std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_;
      ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::close(client);
    }
  }

  std::string body_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

class WebBridgeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::init_gtk(); }

  void SetUp() override {
    auto table = build_capability_grant();
    ASSERT_TRUE(table.has_value());
    capability = std::move(*table);
    auto started = host.start(assets, "org.vellumin.shell-test",
                              [this](const std::string& label, std::string url, std::string text,
                                     std::shared_ptr<ScriptReply> reply) {
                                bridge.receive(label, std::move(url), std::move(text), std::move(reply));
                              });
    ASSERT_TRUE(started.has_value()) << started.error();
    bridge.set_handler([this](PagePost post) {
      read_page_post(std::move(post), [this](Request& request) { route(request); });
    });

    def.label = "main";
    def.title = "Bridge test";
    def.url = "index.html";
    def.width = 320;
    def.height = 240;
    auto made = host.create_view(def);
    ASSERT_TRUE(made.has_value()) << made.error();
    view = *made;
    ASSERT_TRUE(windows.create(def, view, std::nullopt).has_value());
    host.load(view, def);
    ASSERT_TRUE(loaded());
  }

  void TearDown() override {
    if (GtkWindow* window = windows.gtk_window("main")) gtk_widget_destroy(GTK_WIDGET(window));
    testing::pump_for(std::chrono::milliseconds(50));
  }

  bool loaded() {
    return testing::pump_until([&] { return !webkit_web_view_is_loading(WEBKIT_WEB_VIEW(view)); });
  }

  // The own commands of this test: "echo" answers its arguments from another
  // thread; "drop" never answers. Every request that reaches the router is noted.
  void route(Request& request) {
    routed.push_back(request.command + " " + request.page_url);
    route_request(
        capability, request, request.window_label,
        [](Request& r) {
          if (r.command == "echo") {
            std::thread([r = std::move(r)]() mutable { r.respond(r.args); }).detach();
            return true;
          }
          if (r.command == "drop") {
            Request dropped = std::move(r);
            return true;
          }
          return false;
        },
        [this](Request& r, const CapabilityGrant&) {
          if (r.command != "plugin:window|get_all_windows") return false;
          r.respond(Json(windows.labels()));
          return true;
        });
  }

  // Runs `body` as an async function in the page; its result as text.
  std::string script(const std::string& body, const std::string& text = "") {
    ScriptOutcome out;
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&args, "{sv}", "text", g_variant_new_string(text.c_str()));
    webkit_web_view_call_async_javascript_function(WEBKIT_WEB_VIEW(view), body.c_str(), -1,
                                                   g_variant_builder_end(&args), nullptr, nullptr, nullptr,
                                                   on_script_done, &out);
    EXPECT_TRUE(testing::pump_until([&] { return out.done; })) << body;
    EXPECT_EQ(out.error, "") << body;
    return out.value.value_or("");
  }

  // Lets the view go anywhere, as a fault in its navigation policy would:
  // what stands behind that policy must hold on its own.
  void without_navigation_policy() {
    guint signal = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
    gulong policy = g_signal_handler_find(view, G_SIGNAL_MATCH_ID, signal, 0, nullptr, nullptr, nullptr);
    ASSERT_NE(policy, 0u);
    g_signal_handler_block(view, policy);
  }
  // Shows `html` as a document of our own origin, as the program's own load
  // of its page would (which it takes the place of).
  void load_own_html(const std::string& html) {
    host.load(view, def);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), html.c_str(), "vellumin://localhost/index.html");
  }

  // As the page's bridge sends a command.
  std::string post(const std::string& message) { return script("return await window.__VELLUMIN__.post(text);", message); }
  // As anything else in the view could: the bare message handler.
  std::string post_bare(const std::string& message) {
    return script("return await window.webkit.messageHandlers.vellumin.postMessage(text);", message);
  }

  inline static const EmbeddedAssetTable assets = EmbeddedAssetTable::compiled();
  CapabilityGrantTable capability;
  GtkWindows windows;
  WebViewHost host;
  WebBridge bridge{windows, host};
  WindowDefinition def;
  GtkWidget* view = nullptr;
  std::vector<std::string> routed;
};

TEST_F(WebBridgeTest, ServesTheEmbeddedPageByExactPath) {
  EXPECT_EQ(WebViewHost::page_url(view), "vellumin://localhost/index.html");
  const std::string fetch =
      "const r = await fetch(text); return r.status + ' ' + (r.headers.get('content-type') || '');";
  EXPECT_EQ(script(fetch, "/index.html"), "200 text/html");
  for (const char* missing : {"/Index.html", "/index.htm", "/assets/", "/../index.html.bak"})
    EXPECT_EQ(script(fetch, missing).substr(0, 3), "404") << missing;
}

TEST_F(WebBridgeTest, NamesTheWebViewAndItsVersion) {
  EXPECT_TRUE(bridge.web_view_version().starts_with("WebKitGTK 2.")) << bridge.web_view_version();
}

TEST_F(WebBridgeTest, TellsThePageItsWindowLabelBeforeItsScriptsRun) {
  EXPECT_EQ(script("return window.__VELLUMIN__.label;"), "main");
  EXPECT_EQ(script("return typeof window.__VELLUMIN__.dispatch;"), "function");
}

TEST_F(WebBridgeTest, AnswersEachRequestOnceAsOkOrErr) {
  struct Case {
    std::string message;
    Json answer;
  } cases[] = {
      // Answered from a worker thread, handed to the main loop.
      {R"({"cmd":"echo","args":{"dataUrl":"data:,x","n":[1,2]}})", Json::parse(R"({"ok":{"dataUrl":"data:,x","n":[1,2]}})")},
      {R"({"cmd":"echo"})", Json::parse(R"({"ok":{}})")},
      {R"({"cmd":"plugin:window|get_all_windows","args":{}})", Json::parse(R"({"ok":["main"]})")},
      {R"({"cmd":"no_such_command","args":{}})", Json::parse(R"({"err":"Command no_such_command not found"})")},
      {R"({"cmd":"plugin:window|set_title","args":{"label":"main","value":"x"}})",
       Json::parse(R"({"err":"Command plugin:window|set_title not allowed by ACL"})")},
      {R"({"cmd":"plugin:clipboard-manager|read_text","args":{}})",
       Json::parse(R"({"err":"Command plugin:clipboard-manager|read_text not allowed by ACL"})")},
      {R"({"cmd":"drop","args":{}})", Json::parse(R"({"err":"the request ended without an answer"})")},
      {"not json", Json::parse(R"({"err":"malformed request: a JSON object is expected"})")},
      {R"({"cmd":"echo","args":[1]})", Json::parse(R"({"err":"malformed request: \"args\" must be an object"})")},
      {R"({"cmd":"echo","args":{"a":)" + std::string(60000, '[') + std::string(60000, ']') + "}}",
       Json::parse(R"({"err":"malformed request: nested deeper than 128 levels"})")},
  };
  for (const auto& c : cases) EXPECT_EQ(Json::parse(post(c.message)), c.answer) << c.message.substr(0, 80);
}

TEST_F(WebBridgeTest, CarriesLargeAnswers) {
  std::string big(4 << 20, 'a');
  Json answer = Json::parse(post(Json{{"cmd", "echo"}, {"args", {{"text", big}}}}.dump()));
  EXPECT_EQ(answer["ok"]["text"].get_ref<const std::string&>().size(), big.size());
}

TEST_F(WebBridgeTest, ANulCharacterDoesNotEndAMessage) {
  // Whole, through pieces, and bare: what follows the NUL is trailing data.
  const std::string junk = std::string("'{\"cmd\":\"echo\",\"args\":{\"t\":\"'") + " + 'x'.repeat(" +
                           std::to_string(kPageMessagePiece + 5) + ") + '\"}}\\u0000{junk'";
  for (const std::string& body :
       {std::string(R"(return await window.__VELLUMIN__.post('{"cmd":"echo","args":{}}\u0000{junk');)"),
        "return await window.__VELLUMIN__.post(" + junk + ");",
        std::string(
            R"(return await window.webkit.messageHandlers.vellumin.postMessage('{"cmd":"echo","args":{}}\u0000');)")}) {
    Json answer = Json::parse(script(body));
    EXPECT_TRUE(answer.contains("err")) << body.substr(0, 120) << " -> " << answer.dump().substr(0, 120);
  }
  // Written as an escape inside a string, it is a character like any other.
  EXPECT_EQ(script(R"(const a = JSON.parse(await window.__VELLUMIN__.post('{"cmd":"echo","args":{"t":"a\\u0000b"}}'));)"
                   "return String(a.ok.t === 'a\\u0000b');"),
            "true");
  // Only that one reached the router (the page's own requests at its start aside).
  EXPECT_EQ(std::count_if(routed.begin(), routed.end(), [](const std::string& r) { return r.starts_with("echo "); }), 1);
}

TEST_F(WebBridgeTest, ALongMessageArrivesWholeThroughItsPieces) {
  // A character of two UTF-16 halves right where the first piece would end
  // (the text starts at character 30 of the message), and one at the end.
  const std::string prefix = R"({"cmd":"echo","args":{"text":")";
  std::string text(kPageMessagePiece - 1 - prefix.size(), 'a');
  text += "\xF0\x9F\x8E\xA5 \xC3\xA9";
  text += std::string(kPageMessagePiece + 7, 'b') + "\xF0\x9F\x8E\xA5";
  std::string message = Json{{"cmd", "echo"}, {"args", {{"text", text}}}}.dump();
  ASSERT_TRUE(message.starts_with(prefix));
  Json answer = Json::parse(post(message));
  ASSERT_TRUE(answer.contains("ok")) << answer.dump().substr(0, 200);
  EXPECT_TRUE(answer["ok"]["text"] == text);
  // Two at once do not mix.
  std::string both = script(
      "const one = 'x'.repeat(" + std::to_string(kPageMessagePiece * 2) + "), two = 'y'.repeat(" +
      std::to_string(kPageMessagePiece + 1) + ");"
      "const send = (t) => window.__VELLUMIN__.post(JSON.stringify({cmd: 'echo', args: {t}})).then(JSON.parse);"
      "const [a, b] = await Promise.all([send(one), send(two)]);"
      "return String(a.ok.t === one && b.ok.t === two);");
  EXPECT_EQ(both, "true");
}

TEST_F(WebBridgeTest, DeliversEventsToTheWindowsOfOneLabel) {
  ScriptOutcome out;
  const char* body =
      "return await new Promise((resolve) => {"
      "  const map = window.__VELLUMIN__.listeners;"
      "  if (!map.has('test:ping')) map.set('test:ping', new Set());"
      "  map.get('test:ping').add((payload) => resolve(JSON.stringify(payload)));"
      "});";
  webkit_web_view_call_async_javascript_function(WEBKIT_WEB_VIEW(view), body, -1, nullptr, nullptr, nullptr,
                                                 nullptr, on_script_done, &out);
  // Another label's event and a refused name reach nobody.
  ASSERT_TRUE(bridge.emit_to("overlay", "test:ping", Json("wrong window")).has_value());
  EXPECT_FALSE(bridge.emit_to("main", "test ping", Json(nullptr)).has_value());
  testing::pump_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(out.done);
  // The listener may not be there at once: send until it is heard.
  bool heard = testing::pump_until([&] {
    if (!out.done) {
      EXPECT_TRUE(bridge.emit_to("main", "test:ping", Json{{"mode", "region"}, {"quote", "\"'</script>"}}).has_value());
    }
    testing::pump_for(std::chrono::milliseconds(20));
    return out.done;
  });
  ASSERT_TRUE(heard);
  EXPECT_EQ(Json::parse(*out.value), Json::parse(R"({"mode":"region","quote":"\"'</script>"})"));
}

TEST_F(WebBridgeTest, APageFromElsewhereMayCallNothing) {
  without_navigation_policy();
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<p>elsewhere</p>", "https://example.com/");
  testing::pump_until([&] { return WebViewHost::page_url(view) == "https://example.com/"; });
  ASSERT_TRUE(loaded());
  // It is given no bootstrap, and what it posts is refused.
  EXPECT_EQ(script("return typeof window.__VELLUMIN__;"), "undefined");
  EXPECT_EQ(Json::parse(post_bare(R"({"cmd":"echo","args":{}})")),
            Json::parse(R"({"err":"Command echo not allowed by ACL"})"));
  EXPECT_EQ(Json::parse(post_bare(R"({"cmd":"plugin:window|get_all_windows","args":{}})")),
            Json::parse(R"({"err":"Command plugin:window|get_all_windows not allowed by ACL"})"));
}

TEST_F(WebBridgeTest, OnlyTheTopDocumentsOwnMessagesAreThePages) {
  const std::string list = R"({"cmd":"plugin:window|get_all_windows","args":{}})";
  const Json refused = Json::parse(R"({"err":"Command plugin:window|get_all_windows not allowed by ACL"})");
  EXPECT_EQ(Json::parse(post(list)), Json::parse(R"({"ok":["main"]})"));
  // Without the token, or with a wrong one, a message is judged like a remote page's.
  EXPECT_EQ(Json::parse(post_bare(list)), refused);
  EXPECT_EQ(Json::parse(script("return await window.webkit.messageHandlers.vellumin.postMessage("
                               "{token: '0123456789abcdef0123456789abcdef', text});",
                               list)),
            refused);
  // A frame's own handler, even in a frame the page made itself.
  const char* from_frame =
      "const frame = document.createElement('iframe');"
      "document.body.appendChild(frame);"
      "return await frame.contentWindow.webkit.messageHandlers.vellumin.postMessage(text);";
  EXPECT_EQ(Json::parse(script(from_frame, list)), refused);
  EXPECT_EQ(Json::parse(script(from_frame, R"({"cmd":"echo","args":{}})")),
            Json::parse(R"({"err":"Command echo not allowed by ACL"})"));
}

TEST_F(WebBridgeTest, AViewStaysOnItsOwnPageWhateverTriesToTakeItElsewhere) {
  TinyWebServer server("<p>elsewhere</p>");
  const std::string remote = server.origin() + "/page.html";
  // A mark of this very document: a page loaded again would lose it.
  ASSERT_EQ(script("window.mark = 'kept'; return window.mark;"), "kept");
  struct Attempt {
    const char* what;
    std::function<void()> run;
  } attempts[] = {
      {"a remote address", [&] { webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), remote.c_str()); }},
      {"a file", [&] { webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "file:///etc/hostname"); }},
      {"a text from elsewhere",
       [&] { webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<p>x</p>", "https://example.com/"); }},
      {"reload", [&] { webkit_web_view_reload(WEBKIT_WEB_VIEW(view)); }},
      {"a script", [&] { script("location.href = text; return '';", remote); }},
      {"a link",
       [&] { script("const a = document.createElement('a'); a.href = text; document.body.append(a); a.click(); return '';", remote); }},
      {"a link to our own page",
       [&] { script("const a = document.createElement('a'); a.href = '/index.html'; document.body.append(a); a.click(); return '';"); }},
      {"a form",
       [&] { script("const f = document.createElement('form'); f.action = text; f.method = 'get';"
                    "document.body.append(f); f.submit(); return '';", remote); }},
      {"a new window", [&] { script("return String(window.open(text));", remote); }},
      {"history", [&] { script("history.back(); history.go(0); return '';"); }},
  };
  for (const auto& attempt : attempts) {
    attempt.run();
    testing::pump_for(std::chrono::milliseconds(300));
    EXPECT_EQ(WebViewHost::page_url(view), "vellumin://localhost/index.html") << attempt.what;
    EXPECT_EQ(script("return String(window.mark);"), "kept") << attempt.what;
  }
  EXPECT_EQ(server.requests(), std::vector<std::string>{});
  // The page still speaks for itself.
  EXPECT_EQ(Json::parse(post(R"({"cmd":"plugin:window|get_all_windows","args":{}})")),
            Json::parse(R"({"ok":["main"]})"));
}

TEST_F(WebBridgeTest, APageScriptThatTakesOverTheChannelGetsNoToken) {
  // Whatever the page's scripts replace after the bootstrap ran, the bridge
  // still sends through what it took at the start, and nothing they put in
  // its way sees a message of the page's.
  const std::string taken = script(
      "const seen = [];"
      "const handler = window.webkit.messageHandlers.vellumin;"
      "const original = handler.postMessage;"
      "handler.postMessage = function (m) { seen.push(m); return original.call(this, m); };"
      "Object.getPrototypeOf(handler).postMessage = handler.postMessage;"
      "const apply = Reflect.apply; Reflect.apply = function (f, t, a) { seen.push(a); return apply(f, t, a); };"
      "const then = Promise.prototype.then;"
      "Promise.prototype.then = function (...a) { seen.push(a); return then.apply(this, a); };"
      "const answer = await window.__VELLUMIN__.post(JSON.stringify({cmd: 'echo', args: {n: 1}}));"
      "const long = await window.__VELLUMIN__.post(JSON.stringify({cmd: 'echo', args: {t: 'x'.repeat(" +
      std::to_string(kPageMessagePiece + 5) + ")}}));"
      "Promise.prototype.then = then; Reflect.apply = apply;"
      "const native = window.__VELLUMIN__, post = native.post;"
      "window.__VELLUMIN__ = {post: () => 'mine'};"
      "native.post = () => 'mine';"
      "try { Object.defineProperty(window, '__VELLUMIN__', {value: {}}); } catch (e) {}"
      "return JSON.stringify({answer, long: JSON.parse(long).ok.t.length,"
      "  leaked: JSON.stringify(seen).includes('token'),"
      "  replaced: window.__VELLUMIN__ !== native || native.post !== post});");
  Json got = Json::parse(taken);
  EXPECT_EQ(Json::parse(got["answer"].get<std::string>()), Json::parse(R"({"ok":{"n":1}})"));
  EXPECT_EQ(got["long"], kPageMessagePiece + 5);
  EXPECT_EQ(got["leaked"], false);
  EXPECT_EQ(got["replaced"], false);
}

// The tokens of the messages the view's pages post, as they reach the program.
gboolean note_token(GSignalInvocationHint*, guint count, const GValue* values, gpointer data) {
  if (count < 2) return TRUE;
  auto* value = JSC_VALUE(g_value_get_object(&values[1]));
  if (value && jsc_value_is_object(value)) {
    JSCValue* token = jsc_value_object_get_property(value, "token");
    gchar* text = jsc_value_is_string(token) ? jsc_value_to_string(token) : nullptr;
    if (text) static_cast<std::vector<std::string>*>(data)->push_back(text);
    g_free(text);
    g_object_unref(token);
  }
  return TRUE;
}

TEST_F(WebBridgeTest, EachDocumentGetsATokenOfItsOwn) {
  std::vector<std::string> tokens;
  guint signal = g_signal_lookup("script-message-with-reply-received", WEBKIT_TYPE_USER_CONTENT_MANAGER);
  gulong hook = g_signal_add_emission_hook(signal, g_quark_from_static_string("vellumin"), note_token, &tokens, nullptr);
  const std::string list = R"({"cmd":"plugin:window|get_all_windows","args":{}})";
  const Json listed = Json::parse(R"({"ok":["main"]})");
  EXPECT_EQ(Json::parse(post(list)), listed);
  const size_t first_document = tokens.size();
  host.load(view, def);
  testing::pump_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(loaded());
  EXPECT_EQ(Json::parse(post(list)), listed);
  g_signal_remove_emission_hook(signal, hook);
  // The page's own messages are in there too: one token for all of a document's.
  ASSERT_GT(first_document, 0u);
  std::vector<std::string> distinct;
  for (const auto& token : tokens)
    if (std::ranges::find(distinct, token) == distinct.end()) distinct.push_back(token);
  ASSERT_EQ(distinct.size(), 2u);
  EXPECT_EQ(distinct[0], tokens[0]);
  EXPECT_EQ(tokens.back(), distinct[1]);
  EXPECT_EQ(tokens[0].size(), 32u);
  // The last document's token is worth nothing now.
  EXPECT_EQ(Json::parse(script("return await window.webkit.messageHandlers.vellumin.postMessage({token: '" +
                               tokens[0] + "', text});", list)),
            Json::parse(R"({"err":"Command plugin:window|get_all_windows not allowed by ACL"})"));
}

// ---- The frozen screen behind a window, and the frame that ends a hold -----

// A picture whose every byte tells where it is.
std::shared_ptr<const RgbaImage> numbered_picture(uint32_t width, uint32_t height) {
  RgbaImage image{width, height, std::vector<uint8_t>(size_t(width) * height * 4)};
  for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = uint8_t(i * 7 + i / 251);
  return std::make_shared<const RgbaImage>(std::move(image));
}

std::shared_ptr<const RgbaImage> even_picture(uint32_t width, uint32_t height, uint32_t rgba) {
  RgbaImage image{width, height, {}};
  for (size_t i = 0; i < size_t(width) * height; ++i)
    for (int k = 0; k < 4; ++k) image.pixels.push_back(uint8_t(rgba >> (24 - 8 * k)));
  return std::make_shared<const RgbaImage>(std::move(image));
}

// What the page reads: "width height length sum-of-bytes", or "none".
constexpr char kReadFrozen[] =
    "const read = window.__VELLUMIN_FROZEN_SCREEN__;"
    "if (typeof read !== 'function') return 'no reader';"
    "const got = read();"
    "if (!got) return 'none';"
    "let sum = 0; for (const b of got.pixels) sum = (sum + b) % 1000003;"
    "return [got.width, got.height, got.pixels.length, sum].join(' ');";

std::string expected_reading(const RgbaImage& image) {
  uint64_t sum = 0;
  for (uint8_t b : image.pixels) sum = (sum + b) % 1000003;
  return std::to_string(image.width) + " " + std::to_string(image.height) + " " + std::to_string(image.pixels.size()) +
         " " + std::to_string(sum);
}

TEST_F(WebBridgeTest, ThePageReadsTheFrozenScreenItsWindowShowsAsItIs) {
  windows.watch_backdrops(&host);
  EXPECT_EQ(script(kReadFrozen), "none");
  auto picture = numbered_picture(37, 23);
  ASSERT_TRUE(windows.set_backdrop("main", picture, 0.35).has_value());
  // The picture as taken, not as darkened behind the page.
  EXPECT_EQ(script(kReadFrozen), expected_reading(*picture));
  // Into the page's own array, when it hands one of the right length.
  EXPECT_EQ(script("const into = new Uint8ClampedArray(37 * 23 * 4);"
                   "const got = window.__VELLUMIN_FROZEN_SCREEN__(into);"
                   "const other = window.__VELLUMIN_FROZEN_SCREEN__(new Uint8ClampedArray(5));"
                   "return [got.pixels === into, other.pixels.length, into[1]].join(' ');"),
            "true 3404 " + std::to_string(picture->pixels[1]));
  // A picture of another size, then none as the window hides.
  auto next = numbered_picture(8, 5);
  ASSERT_TRUE(windows.set_backdrop("main", next, 0.35).has_value());
  EXPECT_EQ(script(kReadFrozen), expected_reading(*next));
  ASSERT_TRUE(windows.show("main").has_value());
  ASSERT_TRUE(windows.hide("main").has_value());
  EXPECT_EQ(script(kReadFrozen), "none");
}

TEST_F(WebBridgeTest, APageFromElsewhereHasNoReaderOfTheFrozenScreen) {
  windows.watch_backdrops(&host);
  ASSERT_TRUE(windows.set_backdrop("main", numbered_picture(4, 4), 0).has_value());
  without_navigation_policy();
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<p>elsewhere</p>", "https://example.com/");
  testing::pump_until([&] { return WebViewHost::page_url(view) == "https://example.com/"; });
  ASSERT_TRUE(loaded());
  EXPECT_EQ(script(kReadFrozen), "no reader");
  // Nor does a frame in our own page.
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "vellumin://localhost/index.html");
  testing::pump_until([&] { return WebViewHost::page_url(view) == "vellumin://localhost/index.html"; });
  ASSERT_TRUE(loaded());
  EXPECT_EQ(script("const frame = document.createElement('iframe'); document.body.appendChild(frame);"
                   "return typeof frame.contentWindow.__VELLUMIN_FROZEN_SCREEN__;"),
            "undefined");
  EXPECT_EQ(script("return typeof window.__VELLUMIN_FROZEN_SCREEN__;"), "function");
}

// The window's own pixel at its middle, as 0xRRGGBB.
uint32_t shown_at_middle(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  Display* x = GDK_WINDOW_XDISPLAY(gdk);
  XImage* image = XGetImage(x, GDK_WINDOW_XID(gdk), gdk_window_get_width(gdk) / 2, gdk_window_get_height(gdk) / 2,
                            1, 1, ~0UL, ZPixmap);
  if (!image) return 0;
  uint32_t pixel = uint32_t(XGetPixel(image, 0, 0)) & 0xFFFFFF;
  XDestroyImage(image);
  return pixel;
}

// Covers the page with one colour and stamps `mark` into its corner, as the
// overlay's page does (stampPageMark).
std::string draw_marked_page(const char* colour, int mark) {
  return std::string("const c = document.getElementById('marked') || document.createElement('canvas');"
                     "c.id = 'marked'; c.width = innerWidth; c.height = innerHeight;"
                     "c.style = 'position:fixed;left:0;top:0;width:100%;height:100%;z-index:1000';"
                     "document.body.appendChild(c);"
                     "const ctx = c.getContext('2d'); ctx.fillStyle = '") +
         colour + "'; ctx.fillRect(0, 0, c.width, c.height);"
                  "const corner = ctx.getImageData(0, 0, 64, 4), d = corner.data;"
                  "for (let y = 0; y < 4; y++) for (let x = 0; x < 64; x++) {"
                  "  const bit = ((" + std::to_string(mark) + " >> (x >> 2)) & 1) ^ ((x & 3) >= 2 ? 1 : 0);"
                  "  const i = (y * 64 + x) * 4 + 2; d[i] = (d[i] & ~7) | (bit ? 6 : 1); }"
                  "ctx.putImageData(corner, 0, 0); return 'drawn';";
}

TEST_F(WebBridgeTest, AHeldPageGoesOnScreenWithTheFrameItNamedAndNotBefore) {
  GtkWindow* window = windows.gtk_window("main");
  ASSERT_TRUE(windows.show("main").has_value());
  ASSERT_TRUE(testing::pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));
  ASSERT_TRUE(windows.set_backdrop("main", even_picture(320, 240, 0xFF0000FF), 0).has_value());
  ASSERT_TRUE(windows.hold_page("main").has_value());
  ASSERT_TRUE(testing::pump_until([&] { return shown_at_middle(window) == 0xFF0000; }, std::chrono::seconds(1)))
      << "the backdrop stands in for the held page";

  EXPECT_EQ(script(draw_marked_page("#0000ff", 1234)), "drawn");
  // Held afresh, so that the hold's own limit cannot end it during the wait
  // below however long the page took to draw.
  ASSERT_TRUE(windows.hold_page("main").has_value());
  // Another frame's mark: the page stays off screen.
  ASSERT_TRUE(windows.reveal_page("main", uint16_t{4321}).has_value());
  testing::pump_for(std::chrono::milliseconds(400));
  EXPECT_EQ(shown_at_middle(window), 0xFF0000u);
  // Its frame names itself now.
  EXPECT_EQ(script(draw_marked_page("#0000fe", 4321)), "drawn");
  EXPECT_TRUE(testing::pump_until([&] { return shown_at_middle(window) == 0x0000FE; }, std::chrono::seconds(1)))
      << std::hex << shown_at_middle(window);
}

TEST_F(WebBridgeTest, EveryResponseCarriesThePolicy) {
  const std::string fetch = "const r = await fetch(text); return r.headers.get('content-security-policy') || '';";
  EXPECT_EQ(script(fetch, "/index.html"), kContentSecurityPolicy);
  EXPECT_EQ(script(fetch, "/missing"), kContentSecurityPolicy);
}

TEST_F(WebBridgeTest, FramesNeverLoadADocumentEvenWithoutThePolicy) {
  // The frame's page would post as soon as it ran.
  TinyWebServer server("<script>window.webkit.messageHandlers.vellumin.postMessage("
                       "'{\"cmd\":\"echo\",\"args\":{\"from\":\"frame\"}}')</script>");
  const std::string frame_script =
      "<script>window.webkit.messageHandlers.vellumin.postMessage('{&quot;cmd&quot;:&quot;echo&quot;}')</script>";
  // A page of our origin that carries no policy: only the policies of the views stand.
  std::string page = "<body><iframe src='" + server.origin() + "/frame.html'></iframe>" +
                     "<iframe src=\"data:text/html," + frame_script + "\"></iframe>" +
                     "<iframe srcdoc=\"" + frame_script + "\"></iframe></body>";
  routed.clear();
  load_own_html(page);
  ASSERT_TRUE(loaded());
  // No policy of the page stopped the frames, yet the web server was never
  // asked and nothing ran.
  testing::pump_for(std::chrono::milliseconds(500));
  EXPECT_EQ(server.requests(), std::vector<std::string>{});
  EXPECT_EQ(script("return String(document.querySelectorAll('iframe').length);"), "3");
  // What a frame shows is its empty first document: srcdoc and data: never ran.
  EXPECT_EQ(script("return [...document.querySelectorAll('iframe')].slice(1).map("
                   "f => f.contentDocument ? f.contentDocument.body.innerHTML : 'none').join('|');"),
            "|");
  // (The page loaded before may still be heard from; what the frames would say is echo.)
  EXPECT_EQ(std::ranges::count_if(routed, [](const std::string& r) { return r.starts_with("echo"); }), 0)
      << ::testing::PrintToString(routed);
}

TEST(CrashCounter, StopsAtTheThirdCrashWithinAMinute) {
  using namespace std::chrono_literals;
  const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
  CrashCounter spread;
  // One crash a minute never stops the page.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(spread.may_reload(t0 + i * 60s)) << i;
  CrashCounter quick;
  EXPECT_TRUE(quick.may_reload(t0));
  EXPECT_TRUE(quick.may_reload(t0 + 20s));
  EXPECT_FALSE(quick.may_reload(t0 + 59s));
}

}  // namespace
}  // namespace vellumin
