#include "core/app/setup.h"

#include <optional>

#include "core/app/registry_watcher.h"
#include "core/codex_config/config_sync.h"
#include "core/codex_config/model_catalogs.h"
#include "core/fs/accounts_dir.h"
#include "core/fs/leftovers.h"
#include "core/registry/accounts.h"
#include "core/registry/registry_store.h"
#include "core/state/storage_lock.h"

namespace trellick {
namespace {

// Brings registry.json into a consistent state before the page reads it,
// under the storage lock and its file lock: two copies started at once on a
// damaged registry must not both set it aside and recover at the same time.
// Temporary files that a killed writer left go first. Failures are left for
// the page to see through get_registry.
void recover_registry(AppState& state) {
  const std::filesystem::path& codex_home = state.codex_home;
  (void)with_storage_lock(state, [&] {
    remove_own_leftovers(codex_home);
    remove_own_leftovers(accounts_dir(codex_home));
    remove_own_leftovers(model_catalogs_dir(codex_home), /*catalogs_dir=*/true);
    remove_abandoned_temps(accounts_dir(codex_home));
    auto loaded = load_registry_with_recovery(codex_home);
    if (!loaded.ok()) return Json(nullptr);
    const bool adopted = adopt_live_provider_account(codex_home, loaded->registry);
    if (loaded->changed || adopted) {
      (void)save_registry(codex_home, loaded->registry);
    } else {
      keep_unchanged_registry(codex_home, std::move(loaded).value());
    }
    return Json(nullptr);
  });
}

// Points config.toml at the active account's provider (or strips the
// managed blocks for a ChatGPT account or an active key that matches no
// account). No active account leaves config.toml untouched.
void sync_active_config(const std::filesystem::path& codex_home) {
  auto registry = load_registry(codex_home);
  if (!registry.ok() || !registry->active_account_key) return;
  std::optional<Provider> provider;
  if (auto index = find_account_index(registry->accounts, *registry->active_account_key))
    provider = registry->accounts[*index].provider;
  (void)sync_codex_config(codex_home, provider);
}

}  // namespace

Status setup_app(AppState& state) {
  recover_registry(state);
  sync_active_config(state.codex_home);

  if (auto made = ensure_accounts_dir(state.codex_home); !made.ok()) return made;

  auto watcher =
      RegistryWatcher::start(state.codex_home, state.events, state.settings.registry_quiet_period);
  if (!watcher.ok()) return std::move(watcher).take_error();

  // A std::mutex cannot be left poisoned, so "File watcher state is
  // unavailable." has no path here.
  std::lock_guard<std::mutex> hold(state.watcher_mutex);
  state.watcher = std::move(watcher.value());
  return ok_status();
}

void shutdown_app(AppState& state) {
  {
    std::lock_guard<std::mutex> hold(state.watcher_mutex);
    state.watcher.reset();
  }
  {
    // A sign-in still waiting for the browser ends as cancelled.
    std::lock_guard<std::mutex> hold(state.login_mutex);
    if (state.login) state.login->fire();
  }
  if (state.http_client) state.http_client->abort_all();
  state.tasks.shutdown();
}

}  // namespace trellick
