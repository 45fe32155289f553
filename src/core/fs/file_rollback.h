#pragma once
// Puts files back as they were when a change that writes several of them
// fails midway, so that a refused change leaves nothing half-applied. Each
// file is remembered before the change writes it: its bytes, or that nothing
// was there.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace trellick {

class FileRollback {
 public:
  // kOwn: a file of the accounts directory (written back as a private file,
  // no link followed); kUser: auth.json or config.toml, whose link the user
  // may have made (written back through it, as every write of them is).
  enum class Kind { kOwn, kUser };

  FileRollback() = default;
  FileRollback(const FileRollback&) = delete;
  FileRollback& operator=(const FileRollback&) = delete;
  // Unless committed, every remembered file gets its bytes back, or is
  // removed when nothing was there; the last remembered goes first. Errors
  // are ignored: the change's own error is what the caller reports.
  ~FileRollback();

  // Remembers the file as it is now. A file that cannot be read (or a link
  // that leads nowhere) is not remembered: it is not put back either.
  void remember(const std::filesystem::path& path, Kind kind);
  // The change went through: nothing is put back.
  void commit() { files_.clear(); }

 private:
  struct Remembered {
    std::filesystem::path path;
    Kind kind;
    std::optional<std::string> bytes;  // nothing: no file was there
  };
  std::vector<Remembered> files_;
};

}  // namespace trellick
