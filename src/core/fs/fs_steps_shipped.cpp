#include "core/fs/fs_steps.h"

// The shipped core's steps and reads: no hook, nothing to report to.
namespace trellick {

void fs_step(FsStep, const std::filesystem::path&) {}

void fs_read(const std::filesystem::path&) {}

}  // namespace trellick
