#include "core/state/storage_lock_fault.h"

// The shipped core: taking the storage lock raises nothing.
namespace trellick {

void storage_lock_taken() {}

}  // namespace trellick
