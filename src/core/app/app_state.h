#pragma once
// The process-wide state every command receives. codex_home, settings and the
// services never change after start-up and are read without a lock; the
// three locks (login, storage, watcher) are independent and never held
// together.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/app/services.h"
#include "core/http/http_client.h"
#include "core/settings/builtin_hosts.h"
#include "core/util/result.h"

namespace trellick {

// Built-in settings. Tests and the harness replace base URLs and timings.
struct Settings {
  std::string oauth_issuer = "https://auth.openai.com";
  std::string chatgpt_backend = "https://chatgpt.com";
  std::string oauth_client_id = "app_EMoamEEZ73f0CkXaXp7hrann";
  std::string share_api_base;          // TRELLICK_SHARE_API_BASE or the built-in one
  std::string announcements_endpoint;  // TRELLICK_ANNOUNCEMENTS_ENDPOINT or the built-in one
  std::string codex_download_host = kCodexDownloadHost;
  std::string platform = "darwin";
  std::chrono::milliseconds registry_quiet_period{200};
  // The browser sign-in's callback port (bind, takeover, redirect URI and
  // texts) and how long it waits for the browser.
  uint16_t login_port = 1455;
  std::chrono::milliseconds login_timeout{std::chrono::minutes(10)};
  // The endpoint probe's limit for the whole exchange, send to last body byte.
  std::chrono::milliseconds probe_timeout{45000};
  // Test seam: when set, every holder of the storage lock taken through
  // with_storage_lock calls it right after taking the lock, so a test can make
  // a command fault while the lock is held.
  std::function<void()> fault_under_storage_lock;
};

// The storage lock: guards no data, serialises read-modify-write of the
// registry and the credentials. A fault escaping a holder poisons it.
//
// acquire(codex_home) also takes an advisory lock on
// "<codex_home>/accounts/.storage.lock" (flock), so that two copies of the
// program on one Codex home cannot interleave their read-modify-write of
// registry.json and lose each other's accounts.
class StorageLock {
 public:
  class Guard {
   public:
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    // Call once the holder's work ended normally; a guard destroyed without it
    // (an escaping exception) poisons the lock.
    void release_cleanly() { clean_ = true; }

   private:
    friend class StorageLock;
    explicit Guard(StorageLock& lock) : lock_(&lock), hold_(lock.mutex_) {}
    StorageLock* lock_;
    std::unique_lock<std::mutex> hold_;
    int file_fd_ = -1;
    bool clean_ = false;
  };

  // Waits for the lock; nothing when it is poisoned (also when it was
  // poisoned while this caller waited). In-process only.
  std::unique_ptr<Guard> acquire();
  // As acquire(), and also waits for the cross-process file lock of
  // codex_home. A missing accounts directory or an unopenable lock file
  // leaves only the in-process lock.
  std::unique_ptr<Guard> acquire(const std::filesystem::path& codex_home);
  bool poisoned() const { return poisoned_.load(); }
  void poison() { poisoned_.store(true); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
};

inline constexpr const char* kStorageBusy = "Account storage is busy.";

// The cancel signal of the one browser sign-in that may run.
class CancelSignal {
 public:
  CancelSignal();
  ~CancelSignal();
  CancelSignal(const CancelSignal&) = delete;
  CancelSignal& operator=(const CancelSignal&) = delete;

  void fire();
  bool fired() const;
  // Waits until fired or the deadline passes; true when fired.
  bool wait_until(std::chrono::steady_clock::time_point deadline);
  // Becomes readable once fired, so a waiter can poll it beside sockets; -1
  // when the system gave no descriptor (waiters then check fired()).
  int wake_fd() const { return wake_fd_; }
  std::atomic<int> receivers{0};

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool fired_ = false;
  int wake_fd_ = -1;
};

class RegistryWatcher;  // core/app/registry_watcher.h

struct AppState {
  std::filesystem::path codex_home;
  std::shared_ptr<HttpClient> http_client;
  Settings settings;

  std::mutex login_mutex;
  std::shared_ptr<CancelSignal> login;  // under login_mutex

  StorageLock storage;

  std::mutex watcher_mutex;
  std::unique_ptr<RegistryWatcher> watcher;  // under watcher_mutex

  // Services of the shell (or of the harness and tests).
  std::shared_ptr<Dialogs> dialogs;
  std::shared_ptr<Opener> opener;
  std::shared_ptr<EventSink> events;
};

// CODEX_HOME (non-empty, unchanged), else HOME or USERPROFILE joined with
// ".codex"; else "Could not determine the current user's home directory.".
Result<std::filesystem::path> resolve_codex_home(const char* codex_home, const char* home,
                                                 const char* userprofile);
Result<std::filesystem::path> resolve_codex_home_from_env();

}  // namespace trellick
