// The scrolling capture's stitch step in the program's own web view: the
// overlay window of the application context, the embedded page loaded in it,
// and the benchmark script (bench/stitch/, built from the page's sources) run
// inside that page. Run under tests/with_desktop.sh; without a display the
// cases are skipped.
#ifdef VELLUMIN_BENCH_DESKTOP
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "context/application_context.hpp"
#include "platform/json.hpp"
#include "platform/linux/gtk_windows.hpp"
#include "platform/linux/web_view_host.hpp"

namespace vellumin::bench {
namespace {

bool pump_until(const std::function<bool()>& done, std::chrono::seconds timeout = std::chrono::seconds(120)) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

struct Outcome {
  bool done = false;
  std::string value;
  std::string error;
};

void on_done(GObject* object, GAsyncResult* result, gpointer data) {
  auto* out = static_cast<Outcome*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(object), result, &error);
  if (!value) {
    out->error = error ? error->message : "script failed";
    if (error) g_error_free(error);
  } else {
    char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
    out->value = text ? text : "";
    g_free(text);
    g_object_unref(value);
  }
  out->done = true;
}

class OverlayPage {
 public:
  static OverlayPage& get() {
    static OverlayPage page;
    return page;
  }
  const std::string& error() const { return error_; }

  // Runs `body` as an async function in the page; its value as text.
  std::optional<std::string> run(const std::string& body) {
    Outcome out;
    webkit_web_view_call_async_javascript_function(WEBKIT_WEB_VIEW(view_), body.c_str(), -1, nullptr, nullptr, nullptr,
                                                   nullptr, on_done, &out);
    if (!pump_until([&] { return out.done; })) error_ = "the page did not answer";
    else if (!out.error.empty()) error_ = out.error;
    else return out.value;
    return std::nullopt;
  }

 private:
  OverlayPage() {
    if (!std::getenv("DISPLAY") || !gtk_init_check(nullptr, nullptr)) {
      error_ = "no display: run under tests/with_desktop.sh";
      return;
    }
    auto context = build_application_context(EmbeddedAssetTable::compiled());
    if (!context) {
      error_ = context.error();
      return;
    }
    context_ = std::make_unique<ApplicationContext>(std::move(*context));
    const WindowDefinition* overlay = nullptr;
    for (const auto& def : context_->windows)
      if (def.label == "overlay") overlay = &def;
    if (!overlay) {
      error_ = "no overlay window in the application context";
      return;
    }
    // Nothing answers the page's commands: it waits for a capture that never comes.
    auto started = host_.start(context_->assets, "org.vellumin.bench", [](auto&&...) {});
    auto view = started ? host_.create_view(*overlay) : Result<GtkWidget*>(std::unexpected(started.error()));
    if (!view) {
      error_ = view.error();
      return;
    }
    view_ = *view;
    if (auto made = windows_.create(*overlay, view_, std::nullopt); !made) {
      error_ = made.error();
      return;
    }
    (void)windows_.show("overlay");
    host_.load(view_, *overlay);
    pump_until([&] { return !webkit_web_view_is_loading(WEBKIT_WEB_VIEW(view_)); });
    std::ifstream file(VELLUMIN_STITCH_BENCH_JS);
    std::stringstream script;
    script << file.rdbuf();
    if (!file || !run(script.str() + "\nreturn 'ok';") || !run("return await stitchBench.prepare();")) {
      if (error_.empty()) error_ = std::string("cannot load ") + VELLUMIN_STITCH_BENCH_JS;
    }
  }

  std::unique_ptr<ApplicationContext> context_;
  GtkWindows windows_;
  WebViewHost host_;
  GtkWidget* view_ = nullptr;
  std::string error_;
};

const char* const kCases[] = {"no scroll", "300 rows", "900 rows", "unrelated frame"};

// `call` is stitchBench's method: match (the matcher on pixels already read),
// stitch (the stitch step from the cropped frame), cropAndStitch (both).
void BM_StitchWebView(benchmark::State& state, const char* call) {
  auto& page = OverlayPage::get();
  if (!page.error().empty()) return state.SkipWithError(page.error().c_str());
  const int index = int(state.range(0));
  state.SetLabel(kCases[index]);
  auto check = page.run("return stitchBench.check(" + std::to_string(index) + ");");
  if (!check) return state.SkipWithError(page.error().c_str());
  Json rows = Json::parse(*check);
  if (rows["stitch"] != rows["expected"] || rows["match"] != rows["expected"])
    return state.SkipWithError(("wrong rows: " + *check).c_str());
  const std::string body = std::string("return stitchBench.") + call + "(" + std::to_string(index) + ", 5);";
  for (auto _ : state) {
    auto ms = page.run(body);
    if (!ms) return state.SkipWithError(page.error().c_str());
    state.SetIterationTime(std::stod(*ms) / 1000.0);
  }
}

BENCHMARK_CAPTURE(BM_StitchWebView, match, "match")->DenseRange(0, 3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StitchWebView, stitch, "stitch")->DenseRange(0, 3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StitchWebView, crop_and_stitch, "cropAndStitch")
    ->DenseRange(0, 3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The largest canvas the web view draws on, found by bisection at a few widths.
void BM_StitchWebViewCanvasLimit(benchmark::State& state) {
  auto& page = OverlayPage::get();
  if (!page.error().empty()) return state.SkipWithError(page.error().c_str());
  std::optional<std::string> limits;
  for (auto _ : state) limits = page.run("return stitchBench.limits();");
  if (!limits) return state.SkipWithError(page.error().c_str());
  for (const auto& l : Json::parse(*limits))
    state.counters["rows_at_" + std::to_string(l["width"].get<int>())] = l["rows"].get<double>();
}
BENCHMARK(BM_StitchWebViewCanvasLimit)->Iterations(1)->Unit(benchmark::kMillisecond);

// Done & Save of a 1920 × 20,520 image: the strips put into one canvas and encoded as PNG.
void BM_StitchWebViewSave(benchmark::State& state) {
  auto& page = OverlayPage::get();
  if (!page.error().empty()) return state.SkipWithError(page.error().c_str());
  for (auto _ : state) {
    auto answer = page.run("return JSON.stringify(stitchBench.save());");
    if (!answer) return state.SkipWithError(page.error().c_str());
    Json out = Json::parse(*answer);
    state.SetIterationTime(out["ms"].get<double>() / 1000.0);
    state.counters["data_url_bytes"] = out["length"].get<double>();
  }
}
BENCHMARK(BM_StitchWebViewSave)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vellumin::bench
#endif
