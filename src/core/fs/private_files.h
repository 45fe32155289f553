#pragma once
// Every write of a file: private files (created 0600, ending 0600), the
// temporary-file-and-rename replace, in-place rewrites that keep the user's
// mode, private directories and removal. Errors are the system's text with
// " (os error N)", from the first step that failed.

#include <filesystem>
#include <string_view>

#include "core/util/result.h"

namespace trellick {

// Creates the parent directory chain of `path` (mode 0777 before umask).
Status create_parent_dirs(const std::filesystem::path& path);

// Creates parent directories, writes the whole file (created 0600), ends 0600.
Status write_private_file(const std::filesystem::path& path, std::string_view bytes);
// Writes to a temporary file beside `path`, fsyncs, renames over it. The
// temporary file is removed when any step fails.
Status write_private_file_atomic(const std::filesystem::path& path, std::string_view bytes);
// Writes a new synced temporary file beside `path`, renames it over `path`
// and syncs the directory. On failure the temporary file stays behind: after
// a failed rename it is the only complete copy of the new bytes.
Status replace_file_keeping_temp(const std::filesystem::path& path, std::string_view bytes);

// Creates a new temporary file "<path>.tmp.<pid>.<ms>" (never an existing
// one: two writers in the same millisecond must not share a file), writes and
// fsyncs it. Gives its path. A failed write leaves the partial file behind
// only when `keep_on_failure` is set.
Result<std::filesystem::path> write_new_temp_beside(const std::filesystem::path& path,
                                                    std::string_view bytes, bool keep_on_failure);
// "<path>.tmp.<pid>.<unix ms>"
std::filesystem::path temp_path_beside(const std::filesystem::path& path);

// Rewrites the file in place so that its mode, owner and links stay as the
// user set them; a new file gets 0666 less the umask.
Status write_file_in_place(const std::filesystem::path& path, std::string_view bytes);
// chmod 0600.
Status set_private_mode(const std::filesystem::path& path);
// Creates the directory (and parents) and sets it to 0700.
Status ensure_private_dir(const std::filesystem::path& dir);
// Not found counts as success.
Status remove_file_if_exists(const std::filesystem::path& path);

}  // namespace trellick
