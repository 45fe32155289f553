#include "core/fs/fs_steps.h"

// The shipped core's steps: no hook, nothing to report to.
namespace trellick {

void fs_step(FsStep, const std::filesystem::path&) {}

}  // namespace trellick
