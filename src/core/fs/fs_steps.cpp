#include "core/fs/fs_steps.h"

#include <atomic>

// Compiled into the test builds only (trellick_core_testing); the shipped
// core has fs_steps_shipped.cpp instead.
namespace trellick {

namespace {
std::atomic<FsStepHook> g_hook{nullptr};
std::atomic<FsReadHook> g_read_hook{nullptr};
}  // namespace

void set_fs_read_hook(FsReadHook hook) {
  g_read_hook.store(hook);
}

void fs_read(const std::filesystem::path& path) {
  if (FsReadHook hook = g_read_hook.load(std::memory_order_relaxed)) hook(path);
}

void set_fs_step_hook(FsStepHook hook) {
  g_hook.store(hook);
}

void fs_step(FsStep step, const std::filesystem::path& path) {
  if (FsStepHook hook = g_hook.load(std::memory_order_relaxed)) hook(step, path);
}

}  // namespace trellick
