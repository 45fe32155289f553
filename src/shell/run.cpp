#include "shell/run.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <memory>
#include <string>

#include "app_context/app_context.h"
#include "core/app/setup.h"
#include "core/http/http_client.h"
#include "core/settings/settings.h"
#include "core/state/app_state.h"
#include "shell/main_window.h"
#include "shell/native_dialogs.h"
#include "shell/page_bridge.h"
#if TRELLICK_TEST_HOOKS
#include "shell/test_probe.h"
#endif

namespace trellick::shell {
namespace {

[[noreturn]] void fatal(const std::string& message, int status = 1) {
  std::cerr << message << std::endl;
  std::_Exit(status);
}

// Everything the event loop needs once it is ready.
struct Shell {
  std::unique_ptr<AppState> state;
  AppContext context;
  std::shared_ptr<NativeDialogs> dialogs;
  std::unique_ptr<PageBridge> bridge;
};

gboolean on_loop_ready(gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  MainWindow main = open_main_window(shell->context, *shell->bridge);
  shell->dialogs->set_parent(main.window);
  Status setup = setup_app(*shell->state);
  if (!setup) fatal("Failed to setup app: error encountered during setup hook: " + setup.error());
  return G_SOURCE_REMOVE;
}

}  // namespace

int run() {
  // Home directory first: nothing else has started if it fails. The HTTP
  // client's library set-up (TLS included, a few ms) runs on a thread of its
  // own while GTK opens the display; its result is taken before the window
  // opens, so a failure still ends the program before anything is shown.
  Result<std::filesystem::path> home = resolve_codex_home_from_env();
  if (!home) fatal("failed to initialize the desktop application: " + home.error());
  // Both policies: when no thread can start, the set-up runs at get() instead.
  std::future<Result<std::shared_ptr<HttpClient>>> client_ready =
      std::async(std::launch::async | std::launch::deferred, make_http_client);

  auto shell = std::make_unique<Shell>();
#if TRELLICK_TEST_HOOKS
  if (TestProbe* probe = TestProbe::get()) probe->record("start");
#endif

  shell->state = std::make_unique<AppState>();
  AppState& state = *shell->state;
  state.codex_home = home.value();
  state.settings = settings_from_environment();
  shell->dialogs = std::make_shared<NativeDialogs>();
  state.dialogs = shell->dialogs;
  state.opener = std::make_shared<SystemOpener>();

  ContextThreadResult built = build_app_context_on_thread(packed_asset_table());
  if (!built.context) fatal(built.error.message, built.error.thread_failed ? 1 : 101);
  shell->context = std::move(*built.context);

  if (!gtk_init_check(nullptr, nullptr)) {
    fatal(
        "failed to run the desktop application: cannot open a display (DISPLAY or "
        "WAYLAND_DISPLAY is not set or not reachable). On a machine without a display, run it "
        "under a virtual X server: xvfb-run -a build/release/trellick");
  }
  // The page is dark whatever the desktop's theme; what GTK draws over it (the
  // open list of a select, the native frame, tooltips) is dark with it.
  if (GtkSettings* settings = gtk_settings_get_default()) {
    g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
  }
  Result<std::shared_ptr<HttpClient>> client = client_ready.get();
  if (!client) fatal("failed to initialize the desktop application: " + client.error());
  state.http_client = client.value();

  shell->bridge = std::make_unique<PageBridge>(state, shell->context);
  state.events = std::make_shared<ShellEventSink>(shell->bridge.get());

  g_idle_add(on_loop_ready, shell.get());
  gtk_main();

  // The window was closed. A command waiting for a dialog is answered as
  // dismissed, the commands already called and every asynchronous command
  // end, and their answers, queued for a main loop that no longer runs, go
  // nowhere.
  shell->dialogs->dismiss_all();
  shell->bridge->finish_commands();
  shutdown_app(state);
  std::fflush(stdout);
  std::fflush(stderr);
  return 0;
}

}  // namespace trellick::shell
