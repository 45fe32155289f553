#pragma once
// A test's own reaction to each step of every file write (core/fs/fs_steps.h)
// while it lives, and a disk that fills up at a chosen write: the stand-ins
// for Codex saving auth.json beside a switch and for a nearly full disk,
// placed exactly, never by timing.

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "core/fs/fs_steps.h"
#include "support/file_size_limit.h"

namespace trellick::testing {

class FsStepScript {
 public:
  using Step = std::function<void(FsStep, const std::filesystem::path&)>;
  explicit FsStepScript(Step step) {
    current() = std::move(step);
    set_fs_step_hook(&hook);
  }
  ~FsStepScript() {
    set_fs_step_hook(nullptr);
    current() = nullptr;
  }
  FsStepScript(const FsStepScript&) = delete;
  FsStepScript& operator=(const FsStepScript&) = delete;

 private:
  static Step& current() {
    static Step step;
    return step;
  }
  static void hook(FsStep step, const std::filesystem::path& path) {
    if (current()) current()(step, path);
  }
};

// The disk is full from the `nth` write on (counted at each file's first
// half): that write and every later one fail, as on a full disk, while
// renames, links and unlinks still go through.
class DiskFills {
 public:
  explicit DiskFills(int nth) : nth_(nth) {}
  // Call from a step script; true when this step filled the disk.
  bool on_step(FsStep step) {
    if (step != FsStep::kHalfWritten || ++writes_ != nth_) return false;
    full_.emplace(0);
    return true;
  }
  int writes() const { return writes_; }
  bool filled() const { return full_.has_value(); }
  void free_space() { full_.reset(); }

 private:
  int nth_;
  int writes_ = 0;
  std::optional<FileSizeLimit> full_;
};

// Codex saving auth.json in place: opened (and truncated) now, written and
// closed later, when the test says.
class InPlaceSave {
 public:
  explicit InPlaceSave(const std::filesystem::path& path)
      : fd_(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC)) {}
  ~InPlaceSave() { finish(""); }
  InPlaceSave(const InPlaceSave&) = delete;
  InPlaceSave& operator=(const InPlaceSave&) = delete;
  bool opened() const { return fd_ >= 0; }
  void write(const std::string& bytes) {
    if (fd_ >= 0) (void)!::write(fd_, bytes.data(), bytes.size());
  }
  void finish(const std::string& bytes) {
    write(bytes);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

}  // namespace trellick::testing
