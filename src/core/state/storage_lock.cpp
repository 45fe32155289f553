#include "core/state/storage_lock.h"

#include <exception>
#include <optional>

#include "core/answers/answers.h"
#include "core/fs/accounts_dir.h"
#include "core/fs/file_read.h"
#include "core/state/app_state.h"
#include "core/state/storage_lock_fault.h"

namespace trellick {

namespace {

constexpr const char* kStorageLockFileName = ".storage.lock";

Error unusable(const std::string& why) {
  // A kind of its own, so that callers can tell the lock's refusal from
  // their own work's failure.
  return make_error("Account storage is not usable: " + why + ".", ErrorKind::kStorageLock);
}

}  // namespace

StorageLock::Guard StorageLock::acquire() {
  return Guard(mutex_);
}

Result<StorageLock::Guard> StorageLock::acquire(const std::filesystem::path& codex_home) {
  Guard guard = acquire();
  const std::filesystem::path dir = accounts_dir(codex_home);
  // Without the directory there is no lock file to share: the first writer
  // of a new Codex home makes it, as every save would.
  if (!entry_exists(dir)) {
    if (Status made = ensure_accounts_dir(codex_home); !made) {
      return unusable("the accounts folder " + dir.string() +
                      " cannot be created: " + made.error());
    }
  }
  Result<FileLock> file = FileLock::take(dir / kStorageLockFileName);
  if (!file) return unusable(file.error());
  guard.file_ = std::move(file).value();
  return guard;
}

Status with_storage_lock(AppState& state, const std::function<Status()>& work) {
  Result<StorageLock::Guard> guard = state.storage.acquire(state.codex_home);
  if (!guard) return std::move(guard).take_error();
  try {
    storage_lock_taken();
    return work();
  } catch (const std::exception& e) {
    return make_error(internal_error_text(e.what()));
  } catch (...) {
    return make_error(internal_error_text(""));
  }
}

Answer with_storage_lock(AppState& state, const std::function<Answer()>& work) {
  std::optional<Answer> answer;
  Status ran = with_storage_lock(state, [&]() -> Status {
    answer = work();
    return ok_status();
  });
  if (!ran) return error_response(ran.error());
  return std::move(*answer);
}

}  // namespace trellick
