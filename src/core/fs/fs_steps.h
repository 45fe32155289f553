#pragma once
// Named points inside every file write, so that a test can stop a process
// exactly there (a crash in the middle of a switch) and check what a restart
// finds. Writers mark a step with TRELLICK_FS_STEP(kRenamed, path).
//
// The step's body is a translation unit of its own, so the rest of the core
// is compiled once for the shipped app and the tests: the test builds
// (trellick_core_testing) link fs_steps.cpp, where an unset hook costs one
// relaxed load; the shipped core links fs_steps_shipped.cpp, where a step does
// nothing and no hook can be set.

#include <filesystem>

namespace trellick {

enum class FsStep {
  kHalfWritten,     // half of the new bytes are in the (temporary) file
  kSynced,          // the temporary file is complete and synced, not yet renamed
  kRenamed,         // the rename over the target is done
  kRemoving,        // a file is about to be unlinked
  kAwaitingWriter,  // a replaced file is still open for writing: its writer is waited for
  kLeaseHeld,       // a read lease is held on a file, to learn whether anyone writes it
};

using FsStepHook = void (*)(FsStep step, const std::filesystem::path& path);

// Test builds only (the shipped core has no definition): installs `hook` for
// every later step of this process (nullptr removes it).
void set_fs_step_hook(FsStepHook hook);
// Reports one step to the hook, when one is set.
void fs_step(FsStep step, const std::filesystem::path& path);

// Told of every whole-file read (read_file, read_user_file), so that a test
// can count what a command reads. Kept apart from the write steps, which
// tests kill at.
using FsReadHook = void (*)(const std::filesystem::path& path);
void set_fs_read_hook(FsReadHook hook);
void fs_read(const std::filesystem::path& path);

}  // namespace trellick

#define TRELLICK_FS_STEP(step, path) ::trellick::fs_step(::trellick::FsStep::step, path)
#define TRELLICK_FS_READ(path) ::trellick::fs_read(path)
