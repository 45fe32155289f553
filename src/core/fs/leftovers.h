#pragma once
// Cleaning the program's own leftovers: temporary files that a writer killed
// between its write and its rename left behind.

#include <filesystem>
#include <string_view>

namespace trellick {

// Whether `file_name` is a temporary file of this program's own naming,
// "<base>.tmp.<pid>.<ms>" with both numbers decimal, where <base> is a file
// the program replaces: "registry.json", "auth.json", "config.toml", an auth
// snapshot "<key>.auth.json", a model catalog "<id>.json" (only inside the
// model-catalogs directory, see below) or a backup copy of the first three.
// Gives the pid, or 0 when the name is not ours.
long own_temp_file_pid(std::string_view file_name, bool catalogs_dir = false);

// Removes, directly in `dir` (no recursion, links and non-regular entries
// never touched), the regular files that own_temp_file_pid() recognises and
// whose writing process is no longer running. A temporary file of a live
// process (this one or another copy of the program) may still be renamed
// into place, so it stays.
void remove_own_leftovers(const std::filesystem::path& dir, bool catalogs_dir = false);

// Records of temporary names outside the Codex home (core/fs/unnamed_files.h)
// are named "<prefix><pid>.<n>" and hold the temporary file's path.
inline constexpr std::string_view kTempRecordPrefix = ".named-temp.";
// For each record in `records_dir` whose writer is no longer running: removes
// the temporary file it names, when that is a regular file named as that
// writer names its temporary files ("<name>.tmp.<pid>.<ms>"), and the record.
void remove_abandoned_temps(const std::filesystem::path& records_dir);

}  // namespace trellick
