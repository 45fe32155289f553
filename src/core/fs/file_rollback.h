#pragma once
// Puts files back as they were when a change that writes several of them
// fails midway, so that a refused change leaves nothing half-applied. Each
// file is remembered before the change writes it: its bytes, or that nothing
// was there, and a second name of the file itself while the change runs.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace trellick {

class FileRollback {
 public:
  // kOwn: a file only this program writes, under the storage lock (the
  // registry, a snapshot): put back whenever it changed. kUser: auth.json or
  // config.toml, which Codex and the user write too: put back (through the
  // user's link, as every write of them goes) only after the change marked
  // it with wrote() and only while it still holds what the change wrote, so
  // that a refresh Codex made meanwhile is never undone.
  enum class Kind { kOwn, kUser };

  FileRollback() = default;
  FileRollback(const FileRollback&) = delete;
  FileRollback& operator=(const FileRollback&) = delete;
  // Unless committed, puts the remembered files back as above (removing
  // those that were not there); the last remembered goes first. Errors are
  // ignored: the change's own error is what the caller reports.
  ~FileRollback();

  // Remembers the file as it is now. A file that cannot be read (or a link
  // that leads nowhere) is not remembered: it is not put back either.
  void remember(const std::filesystem::path& path, Kind kind);
  // The change has just written the remembered kUser file at `path`: what it
  // holds now is the change's own.
  void wrote(const std::filesystem::path& path);
  // The change went through: nothing is put back.
  void commit();

 private:
  struct Remembered {
    std::filesystem::path path;
    Kind kind;
    std::optional<std::string> before;  // nothing: no file was there
    std::optional<std::string> ours;    // kUser: what the change wrote
    // A second name of the remembered file (what a write of `path` replaces,
    // at `replaced`), so that it goes back by a rename, needing no space.
    std::optional<std::filesystem::path> held;
    std::optional<std::filesystem::path> replaced;
  };
  void put_back();
  std::vector<Remembered> files_;
};

}  // namespace trellick
