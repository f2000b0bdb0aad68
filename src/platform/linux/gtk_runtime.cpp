/*
 * Starts the program and runs it on the GLib main loop. run() builds the context, state registry
 * and App, routes SIGINT, SIGTERM and SIGHUP to the builder's quit handler, and lets the
 * single-instance service end a second launch. It then starts the web host, wires page messages to
 * the bridge, creates the windows the context marks for creation, calls setup, and blocks in the
 * loop. exit() can come before the loop exists: the flag it sets keeps run() from starting the
 * loop. fatal() ends the process at once with code 101.
 */
#include "platform/linux/gtk_runtime.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "platform/linux/main_loop.hpp"
#include "platform/linux/services.hpp"

namespace vellumin {

namespace {

gboolean on_stop_signal(gpointer data) {
  // Returning G_SOURCE_CONTINUE keeps each signal source installed for later signals; the
  // destructor removes them.
  static_cast<std::function<void()>*>(data)->operator()();
  return G_SOURCE_CONTINUE;
}

}  // namespace

GtkRuntime::~GtkRuntime() {
  // A zero entry is a source that was never added.
  for (unsigned source : signal_sources_)
    if (source) g_source_remove(source);
  if (loop_) g_main_loop_unref(loop_);
}

int GtkRuntime::run(AppBuilder builder, ApplicationContext context) {
  context_ = std::make_unique<ApplicationContext>(std::move(context));
  states_ = std::make_unique<StateRegistry>(std::move(builder.states));
  app_ = std::make_unique<App>(p_.platform, *states_, *context_);
  page_handler_ = std::move(builder.on_page_message);
  p_.identity.identifier = context_->identifier;
  p_.identity.product_name = context_->product_name;
  const std::string running = "error while running " + context_->product_name + ": ";

  // Ended from outside (log-out, Ctrl+C, kill): the same orderly quit as the
  // tray's Quit, through the loop, so no encoder outlives us and the program
  // ends with 0 like any asked-for quit.
  static std::function<void()> quit;
  // The static holds the callback whose address every signal source keeps, so it must outlive
  // them. The unqualified exit here is the member one, so with no quit handler the loop ends with
  // code 0.
  quit = [this, on_quit = builder.on_quit_request] {
    if (on_quit) on_quit(*app_);
    else exit(0);
  };
  const int signals[3] = {SIGINT, SIGTERM, SIGHUP};
  for (int i = 0; i < 3; ++i) signal_sources_[i] = g_unix_signal_add(signals[i], on_stop_signal, &quit);

  // Services in registration order: a second launch ends here, before any window exists.
  for (Service service : builder.services) {
    if (service == Service::SingleInstance) {
      auto on_second = builder.on_second_instance;
      auto first = p_.single_instance.acquire([this, on_second](std::vector<std::string> args, std::string cwd) {
        if (on_second) on_second(*app_, std::move(args), std::move(cwd));
      });
      if (!first) fatal(running + first.error());
      // A false value means another instance already runs and has been handed this launch; nothing
      // else has been started.
      if (!*first) {
        p_.platform.processes().kill_running();
        return 0;
      }
    }
  }

  const std::string setup_failed = "Failed to setup app: ";
  if (auto started = p_.host.start(context_->assets, context_->identifier,
                                   [this](const std::string& label, std::string url, std::string text,
                                          std::shared_ptr<ScriptReply> reply) {
                                     p_.bridge.receive(label, std::move(url), std::move(text), std::move(reply));
                                   });
      !started)
    fatal(setup_failed + started.error());
  // With no page handler from the builder, the bridge keeps none.
  if (page_handler_) p_.bridge.set_handler([this](PagePost post) { page_handler_(*app_, std::move(post)); });
  // Hidden windows count: closing main alone leaves the program running.
  p_.windows.on_all_closed([this] { exit(0); });

  for (const auto& def : context_->windows) {
    if (!def.create) continue;
    auto view = p_.host.create_view(def);
    if (!view) fatal(setup_failed + view.error());
    if (auto made = p_.windows.create(def, *view, context_->default_window_icon); !made)
      fatal(setup_failed + made.error());
    p_.host.load(*view, def);
  }

  if (builder.setup) {
    if (auto ready = builder.setup(*app_); !ready) fatal(setup_failed + ready.error());
  }

  // An exit() from setup has already set the flag, so the loop is never entered.
  if (!exit_requested_) {
    loop_ = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop_);
  }
  // Child processes are ended on every return through the loop.
  p_.platform.processes().kill_running();
  return exit_code_;
}

void GtkRuntime::exit(int code) {
  exit_code_ = code;
  exit_requested_ = true;
  // Before the loop exists only the code and flag are recorded.
  if (loop_) g_main_loop_quit(loop_);
}

void GtkRuntime::run_on_main_loop(std::function<void()> task) { queue_on_main_loop(std::move(task)); }

void GtkRuntime::fatal(const std::string& message) {
  write_stderr_line(message);
  std::fflush(nullptr);
  p_.platform.processes().kill_running();
  // No destructors: the web views and their helper processes go with the process.
  ::_exit(101);
}

}  // namespace vellumin
