/*
 * Assembles and starts the program. It registers the shared records and the platform services on
 * an AppBuilder, sends page messages through a PageRouter to invoke_handler, and builds the
 * application context on its own thread with an 8 MiB stack. That thread is created and joined at
 * once, so the build is synchronous; its result comes back through a ContextJob, with a thrown
 * exception turned into an error. A failed build writes a line to standard error and returns 101;
 * otherwise runtime.run takes the builder and the context.
 */
#include "lib/run.hpp"

#include <cxxabi.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "capture/overlay_state.hpp"
#include "hotkeys/hotkey_status.hpp"
#include "hotkeys/key_capture_state.hpp"
#include "lib/dispatcher.hpp"
#include "pages/router.hpp"
#include "recording/rec_state.hpp"
#include "shell/startup.hpp"
#include "shell/tray.hpp"

namespace vellumin {

namespace {

// Building the generated context takes more stack than a default thread
// is sure to have on every system.
constexpr size_t kContextStackBytes = 8 * 1024 * 1024;

// The thread receives it by pointer. It lives on the caller's stack, which stays valid because the
// caller joins the thread before returning.
struct ContextJob {
  EmbeddedAssetTable assets;
  ContextBuilder build;
  // Empty until the thread finishes; the caller reads it only after pthread_join.
  std::optional<Result<ApplicationContext>> result;
};

void* build_context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  // A thread name may be at most 15 characters plus the NUL; "generated-ctx" has 13.
  pthread_setname_np(pthread_self(), "generated-ctx");
  // An exception must not leave a thread's start routine: it would end the process.
  try {
    job->result = job->build(std::move(job->assets));
  } catch (const std::exception& e) {
    job->result = fail(e.what());
  } catch (...) {
    job->result = fail("unknown error");
  }
  return nullptr;
}

Result<ApplicationContext> build_on_context_thread(AppRuntime& runtime, EmbeddedAssetTable assets,
                                                   ContextBuilder build) {
  ContextJob job{std::move(assets), std::move(build), std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // rc holds the first failure: if the stack size is refused, no thread is created and that error
  // is reported.
  int rc = pthread_attr_setstacksize(&attr, kContextStackBytes);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, build_context_thread, &job);
  pthread_attr_destroy(&attr);
  // pthread functions return the error number instead of setting errno, so rc itself is turned
  // into text.
  if (rc != 0) runtime.fatal("unable to create thread with 8MiB stack: " + os_error_text(rc));
  pthread_join(thread, nullptr);
  // The thread sets result on every path, the catch-all included, so the optional holds a value
  // here.
  return std::move(*job.result);
}

}  // namespace

std::string type_name(const std::type_info& type) {
  int status = 0;
  // __cxa_demangle allocates its result with malloc, hence std::free. On failure it returns null
  // with a nonzero status, and the mangled name is kept.
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : type.name();
  std::free(demangled);
  return name;
}

void register_states(AppRuntime& runtime, StateRegistry& states) {
  // Each type is registered once; manage_state stops the program on a duplicate.
  manage_state(runtime, states, std::make_unique<OverlayState>());
  manage_state(runtime, states, std::make_unique<RecState>());
  manage_state(runtime, states, std::make_unique<KeyCaptureState>());
  manage_state(runtime, states, std::make_unique<HotkeyStatus>());
  manage_state(runtime, states, std::make_unique<TrayState>());
}

int run(Platform& platform) {
  return run(platform, EmbeddedAssetTable::compiled(), build_application_context);
}

int run(Platform& platform, EmbeddedAssetTable assets, ContextBuilder build) {
  AppRuntime& runtime = platform.runtime();
  AppBuilder builder;

  // The guard starts first, so a second launch ends before anything else runs.
  builder.on_second_instance = on_second_instance;
  builder.plugin(Service::SingleInstance);
  builder.plugin(Service::Autostart);
  register_states(runtime, builder.states);
  // Each plugin call returns the builder, so these services are added in order after the states.
  builder.plugin(Service::ProcessRunner)
      .plugin(Service::LinkOpener)
      .plugin(Service::Dialog)
      .plugin(Service::FileAccess)
      .plugin(Service::SettingsStore)
      .plugin(Service::Clipboard)
      .plugin(Service::Notifications)
      .plugin(Service::GlobalShortcuts);
  // Every service is registered by now: the pages may use those the program has.
  auto pages = std::make_shared<PageRouter>(builder.services, invoke_handler);
  // The router is shared into the callback, which outlives this function's locals.
  builder.on_page_message = [pages](App& app, PagePost post) { pages->receive(app, std::move(post)); };
  builder.setup = setup_app;
  builder.on_quit_request = request_quit;

  // Built after the builder is complete and before the runtime runs; if the thread cannot be
  // created, the runtime stops the program inside this call.
  auto context = build_on_context_thread(runtime, std::move(assets), std::move(build));
  if (!context) {
    write_stderr_line("failed to create the generated context: " + context.error());
    return 101;
  }
  return runtime.run(std::move(builder), std::move(*context));
}

}  // namespace vellumin
