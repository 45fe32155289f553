#include "shell/main_loop.h"

#include <glib.h>

namespace trellick::shell {

void run_on_main(std::function<void()> fn) {
  if (on_main_thread()) {
    fn();
    return;
  }
  // Always an idle source, never g_main_context_invoke: that runs the
  // function on the calling thread whenever nobody owns the main context,
  // as after the loop has ended, and the function may call into GTK.
  auto* boxed = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

bool on_main_thread() {
  return g_main_context_is_owner(g_main_context_default());
}

}  // namespace trellick::shell
