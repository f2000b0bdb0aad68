/*
 * Puts tasks on the GTK main loop by boxing each std::function on the heap and giving GLib
 * run_task to call and free_task to delete the box afterwards, so GLib owns each box. It also
 * reports faults from callbacks and turns a GError into text.
 */
#include "platform/linux/main_loop.hpp"

#include <glib.h>

#include <cstdio>
#include <exception>

namespace vellumin {

namespace {

gboolean run_task(gpointer data) {
  guarded("a task on the main loop", [&] { (*static_cast<std::function<void()>*>(data))(); });
  // Each task runs once; GLib then calls free_task.
  return G_SOURCE_REMOVE;
}

void free_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void run_on_main_loop(std::function<void()> task) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(task)),
                             free_task);
}

void queue_on_main_loop(std::function<void()> task) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_task, new std::function<void()>(std::move(task)), free_task);
  g_source_attach(source, g_main_context_default());
  // The attached context holds its own reference, so ours can go at once.
  g_source_unref(source);
}

void report_callback_fault(const char* what, const char* why) noexcept {
  // No allocation: the fault may be the memory running out.
  std::fprintf(stderr, "[vellumin] %s failed: %s\n", what, why);
  std::fflush(stderr);
}

std::string take_error_text(GError* error, const char* fallback) {
  if (!error) return fallback;
  std::string text = error->message ? error->message : fallback;
  // The message is copied into text before the error is freed.
  g_error_free(error);
  return text;
}

}  // namespace vellumin
