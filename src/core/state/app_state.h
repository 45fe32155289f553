#pragma once
// The process-wide state every command receives. codex_home, settings and the
// services never change after start-up and are read without a lock; the
// three locks (login, storage, watcher) are independent and never held
// together.

#include <filesystem>
#include <memory>
#include <mutex>

#include "core/http/http_client.h"
#include "core/settings/settings.h"
#include "core/state/cancel_signal.h"
#include "core/state/services.h"
#include "core/state/storage_lock.h"
#include "core/state/task_pool.h"
#include "core/util/result.h"

namespace trellick {

// What the state keeps running in the background until it is destroyed: the
// registry watcher of core/app.
class BackgroundWatcher {
 public:
  virtual ~BackgroundWatcher() = default;
};

struct AppState {
  std::filesystem::path codex_home;
  std::shared_ptr<HttpClient> http_client;
  Settings settings;

  std::mutex login_mutex;
  std::shared_ptr<CancelSignal> login;  // under login_mutex
  // Under login_mutex: sign-ins called whose task has not yet started, and
  // how many of those a login_cancel already ended.
  int login_calls_waiting = 0;
  int login_cancels_early = 0;

  StorageLock storage;

  std::mutex watcher_mutex;
  std::unique_ptr<BackgroundWatcher> watcher;  // under watcher_mutex

  // Services of the shell (or of the harness and tests).
  std::shared_ptr<Dialogs> dialogs;
  std::shared_ptr<Opener> opener;
  std::shared_ptr<EventSink> events;

  // The asynchronous commands. Declared last so that it is destroyed first:
  // its tasks are joined while everything they use is still alive.
  TaskPool tasks;
};

// CODEX_HOME (non-empty, unchanged), else HOME or USERPROFILE joined with
// ".codex"; else "Could not determine the current user's home directory.".
Result<std::filesystem::path> resolve_codex_home(const char* codex_home, const char* home,
                                                 const char* userprofile);
Result<std::filesystem::path> resolve_codex_home_from_env();

}  // namespace trellick
