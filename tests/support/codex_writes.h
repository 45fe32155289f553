#pragma once
// Codex writing auth.json on its own, at the worst instant for this program:
// once, right before a new auth.json of this program takes its place (at its
// complete, synced temporary file).

#include <stdio.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "core/fs/fs_steps.h"
#include "support/temp_home.h"

namespace trellick::testing {

// Replaces `path` the way Codex writes auth.json: a whole new file renamed
// over it.
inline bool write_like_codex(const std::filesystem::path& path, const std::string& bytes) {
  const std::filesystem::path temp = path.parent_path() / ".auth-codex";
  write_bytes(temp, bytes);
  return ::rename(temp.c_str(), path.c_str()) == 0;
}

// Runs `write` once, the instant before the next new auth.json is renamed or
// exchanged into place, while this object lives.
class CodexWritesBeforeReplace {
 public:
  explicit CodexWritesBeforeReplace(std::function<void()> write) {
    pending() = std::move(write);
    set_fs_step_hook(&hook);
  }
  ~CodexWritesBeforeReplace() {
    set_fs_step_hook(nullptr);
    pending() = nullptr;
  }
  CodexWritesBeforeReplace(const CodexWritesBeforeReplace&) = delete;
  CodexWritesBeforeReplace& operator=(const CodexWritesBeforeReplace&) = delete;
  // Whether the moment came: a new auth.json was about to take the place.
  bool wrote() const { return !pending(); }

 private:
  static std::function<void()>& pending() {
    static std::function<void()> write;
    return write;
  }
  static void hook(FsStep step, const std::filesystem::path& path) {
    if (step != FsStep::kSynced || !pending()) return;
    if (!path.filename().string().starts_with("auth.json.tmp.")) return;
    std::function<void()> once = std::move(pending());
    pending() = nullptr;
    once();
  }
};

}  // namespace trellick::testing
