#include "core/state/storage_lock.h"

#include "core/answers/answers.h"
#include "core/fs/accounts_dir.h"
#include "core/state/app_state.h"

namespace trellick {

namespace {

constexpr const char* kStorageLockFileName = ".storage.lock";

// The lock of `state` taken for one holder, or why it cannot be had (kind
// kStorageLock): busy when poisoned, not usable when the lock file is refused.
Result<std::unique_ptr<StorageLock::Guard>> take_storage_lock(AppState& state) {
  std::unique_ptr<StorageLock::Guard> guard = state.storage.acquire(state.codex_home);
  if (!guard) return make_error(kStorageBusy, ErrorKind::kStorageLock);
  if (!guard->refused().empty()) {
    const std::string refused = guard->refused();
    guard->release_cleanly();
    return make_error("Account storage is not usable: " + refused + ".", ErrorKind::kStorageLock);
  }
#if TRELLICK_TEST_HOOKS
  if (state.settings.fault_under_storage_lock) state.settings.fault_under_storage_lock();
#endif
  return guard;
}

}  // namespace

StorageLock::Guard::~Guard() {
  if (!clean_) lock_->poison();
}

std::unique_ptr<StorageLock::Guard> StorageLock::acquire() {
  if (poisoned()) return nullptr;
  std::unique_ptr<Guard> guard(new Guard(*this));
  if (poisoned()) {
    // Poisoned while we waited: give the lock back without poisoning again.
    guard->release_cleanly();
    return nullptr;
  }
  return guard;
}

std::unique_ptr<StorageLock::Guard> StorageLock::acquire(const std::filesystem::path& codex_home) {
  std::unique_ptr<Guard> guard = acquire();
  if (guard) {
    guard->file_ =
        FileLock::take(accounts_dir(codex_home) / kStorageLockFileName, &guard->refused_);
  }
  return guard;
}

Answer with_storage_lock(AppState& state, const std::function<Answer()>& work) {
  Result<std::unique_ptr<StorageLock::Guard>> guard = take_storage_lock(state);
  if (!guard) return error_response(guard.error());
  Answer answer = work();
  (*guard)->release_cleanly();
  return answer;
}

Status with_storage_lock_status(AppState& state, const std::function<Status()>& work) {
  Result<std::unique_ptr<StorageLock::Guard>> guard = take_storage_lock(state);
  if (!guard) return std::move(guard).take_error();
  Status done = work();
  (*guard)->release_cleanly();
  return done;
}

}  // namespace trellick
