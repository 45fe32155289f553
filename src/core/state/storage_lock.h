#pragma once
// The storage lock: guards no data, serialises the read-modify-write of the
// registry and the credentials. A fault escaping a holder poisons it.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/answers/answer.h"
#include "core/fs/file_lock.h"
#include "core/util/json.h"
#include "core/util/result.h"

namespace trellick {

inline constexpr const char* kStorageBusy = "Account storage is busy.";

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
    // Why the cross-process lock file was refused (a link or a non-regular
    // file in its place); empty otherwise.
    const std::string& refused() const { return refused_; }

   private:
    friend class StorageLock;
    explicit Guard(StorageLock& lock) : lock_(&lock), hold_(lock.mutex_) {}
    StorageLock* lock_;
    std::unique_lock<std::mutex> hold_;
    FileLock file_;  // released before the in-process lock
    std::string refused_;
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

struct AppState;  // core/state/app_state.h

// Takes the storage lock of `state` (in-process and across processes on the
// same Codex home), runs `work` and releases the lock. A poisoned lock
// answers {"ok": false, "error": "Account storage is busy."} without running
// `work`. An exception escaping `work` poisons the lock and propagates.
Answer with_storage_lock(AppState& state, const std::function<Answer()>& work);
// The same for work that is no command: a lock that cannot be had is an
// error of kind kStorageLock with the text with_storage_lock answers;
// otherwise `work`'s own result.
Status with_storage_lock_status(AppState& state, const std::function<Status()>& work);

}  // namespace trellick
