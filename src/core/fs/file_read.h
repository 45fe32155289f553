#pragma once
// Every read of a whole file, with "not found" told apart from "failed" so
// callers can treat a missing file as absent.

#include <filesystem>
#include <string>

namespace trellick {

enum class ReadStatus { kOk, kNotFound, kFailed };

struct FileRead {
  ReadStatus status = ReadStatus::kFailed;
  std::string bytes;
  std::string error;  // "<system text> (os error N)" unless kOk
};

// Reads a whole file (following links). A missing file gives kNotFound, any
// other open or read error kFailed; neither carries bytes.
FileRead read_file(const std::filesystem::path& path);

// True when `path` names something that stat() reaches (links followed).
bool path_exists(const std::filesystem::path& path);

}  // namespace trellick
