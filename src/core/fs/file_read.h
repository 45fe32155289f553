#pragma once
// Every read of a whole file, with "not found" told apart from "failed" so
// callers can treat a missing file as absent. Reads never block on a FIFO or
// a device: the file is opened without blocking and taken only when it is a
// regular file.

#include <filesystem>
#include <string>

#include "core/util/result.h"

namespace trellick {

enum class ReadStatus { kOk, kNotFound, kFailed };

struct FileRead {
  ReadStatus status = ReadStatus::kFailed;
  std::string bytes;
  std::string error;  // "<system text> (os error N)" or a refusal, unless kOk
  // kNotRegularFile when a FIFO, socket or device was refused; else kOther.
  ErrorKind error_kind = ErrorKind::kOther;
};

// Reads a whole regular file that belongs to this program (inside the
// accounts directory): a symbolic link at `path` is refused, never followed.
// Missing: kNotFound. A link, a FIFO, a device or any open or read error:
// kFailed with its text; neither carries bytes.
FileRead read_file(const std::filesystem::path& path);

// As read_file, but follows a symbolic link the user made (auth.json and
// config.toml may be links into a dotfiles folder, and Codex follows them).
// The file reached must still be a regular file.
FileRead read_user_file(const std::filesystem::path& path);

// True when `path` names something that stat() reaches (links followed).
bool path_exists(const std::filesystem::path& path);
// True when something (a link included) is at `path` (lstat).
bool entry_exists(const std::filesystem::path& path);

// The refusal texts of the file layer, for a file name such as "auth.json".
std::string symlink_refusal(const std::filesystem::path& path);
std::string not_regular_refusal(const std::filesystem::path& path);

}  // namespace trellick
