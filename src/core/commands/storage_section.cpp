/*
 * Runs a command's work under the Codex home's storage lock. No guard answers kStorageBusy without
 * running the work, and an optional settings hook fires first inside the lock.
 */
#include "core/commands/storage_section.h"

#include "core/commands/answers.h"

namespace trellick {

Json with_storage_lock(AppState& state, const std::function<Json()>& work) {
  std::unique_ptr<StorageLock::Guard> guard = state.storage.acquire(state.codex_home);
  if (!guard) return error_response(kStorageBusy);
  if (state.settings.fault_under_storage_lock) state.settings.fault_under_storage_lock();
  Json answer = work();
  guard->release_cleanly();
  return answer;
}

}  // namespace trellick
