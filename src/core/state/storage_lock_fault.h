#pragma once
// A fault a test can raise inside every holder of the storage lock, right
// after the lock is taken, to check that a command failing while it holds the
// lock ends only itself.
//
// Like the file steps (core/fs/fs_steps.h) the body is a translation unit of
// its own: the test builds link storage_lock_fault.cpp, the shipped core
// storage_lock_fault_shipped.cpp, where taking the lock raises nothing.

#include <functional>

namespace trellick {

// Test builds only (the shipped core has no definition): every later holder
// of the storage lock, on any thread, calls `fault` (an empty one removes it).
void set_storage_lock_fault(std::function<void()> fault);
// Called by with_storage_lock once the lock is held; throws what the fault
// throws.
void storage_lock_taken();

}  // namespace trellick
