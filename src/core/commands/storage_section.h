#pragma once
// Running a command's registry and credential work under the storage lock.

#include <functional>

#include "core/app/app_state.h"
#include "core/util/json.h"

namespace trellick {

// Takes the storage lock of `state` (in-process and across processes on the
// same Codex home), runs `work` and releases the lock. A poisoned lock
// answers {"ok": false, "error": "Account storage is busy."} without running
// `work`. An exception escaping `work` poisons the lock and propagates.
Json with_storage_lock(AppState& state, const std::function<Json()>& work);

}  // namespace trellick
