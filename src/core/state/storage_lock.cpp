#include "core/state/storage_lock.h"

#include "core/answers/answers.h"
#include "core/fs/accounts_dir.h"
#include "core/state/app_state.h"

namespace trellick {

namespace {

constexpr const char* kStorageLockFileName = ".storage.lock";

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
  std::unique_ptr<StorageLock::Guard> guard = state.storage.acquire(state.codex_home);
  if (!guard) return error_response(kStorageBusy);
  if (!guard->refused().empty()) {
    const std::string refused = guard->refused();
    guard->release_cleanly();
    return error_response("Account storage is not usable: " + refused + ".");
  }
  if (state.settings.fault_under_storage_lock) state.settings.fault_under_storage_lock();
  Answer answer = work();
  guard->release_cleanly();
  return answer;
}

}  // namespace trellick
