#pragma once
// The storage lock: guards no data, serialises the read-modify-write of the
// registry and the credentials, within this process and across copies of the
// program on one Codex home. Since it guards nothing in memory, a fault of one
// holder ends that holder's command and leaves the lock usable.

#include <filesystem>
#include <functional>
#include <mutex>

#include "core/answers/answer.h"
#include "core/fs/file_lock.h"
#include "core/util/json.h"
#include "core/util/result.h"

namespace trellick {

class StorageLock {
 public:
  // Holds the in-process lock and, when taken for a Codex home, the file
  // lock of that home; both go with it.
  class Guard {
   public:
    Guard(Guard&&) noexcept = default;
    Guard& operator=(Guard&&) noexcept = default;
    bool held() const { return hold_.owns_lock(); }

   private:
    friend class StorageLock;
    explicit Guard(std::mutex& mutex) : hold_(mutex) {}
    std::unique_lock<std::mutex> hold_;
    FileLock file_;  // declared last: released before the in-process lock
  };

  // Waits for the in-process lock only.
  Guard acquire();
  // Waits for the in-process lock, then for an advisory lock (flock) on
  // "<codex_home>/accounts/.storage.lock", so that two copies of the program
  // on one Codex home cannot interleave their read-modify-write of
  // registry.json and lose each other's accounts. A missing accounts
  // directory is created first (mode 0700). When the file lock cannot be had
  // the in-process lock is given back and the error is "Account storage is
  // not usable: {why}." naming the lock file; the caller must then write
  // nothing, as another copy may be writing.
  Result<Guard> acquire(const std::filesystem::path& codex_home);

 private:
  std::mutex mutex_;
};

struct AppState;  // core/state/app_state.h

// Takes the storage lock of `state` (in-process and across processes on the
// same Codex home), runs `work` and releases the lock. When the lock cannot
// be had, `work` does not run and the lock's error is the result. An
// exception escaping `work` ends it with "Internal error: {what}." and the
// lock stays usable for the next holder.
Status with_storage_lock(AppState& state, const std::function<Status()>& work);
// The same for a command body: the lock's errors and a fault of `work` are
// answered {"ok": false, "error": text}.
Answer with_storage_lock(AppState& state, const std::function<Answer()>& work);

}  // namespace trellick
