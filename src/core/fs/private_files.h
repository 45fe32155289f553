#pragma once
// Every write of a file. Each one goes through a new temporary file beside
// the target (created 0600 unless the target keeps another mode), a full
// write, fsync, a rename over the target and an fsync of the directory, so a
// crash leaves the old or the new bytes and a reader never sees a torn file.
// Errors are the system's text with " (os error N)", from the first step that
// failed, or one of the refusals of core/fs/file_read.h.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/fs/file_identity.h"
#include "core/util/result.h"

namespace trellick {

// Creates the parent directory chain of `path` (mode 0777 before umask).
Status create_parent_dirs(const std::filesystem::path& path);

// A file of this program's own (the accounts directory: snapshots, catalogs):
// creates parent directories and replaces the file atomically with mode 0600.
// Something other than a regular file at `path` (a symbolic link, a FIFO, a
// directory) is refused and left as it is; nothing it points to is touched.
Status write_private_file(const std::filesystem::path& path, std::string_view bytes);
// registry.json: as write_private_file, but after a failed rename the
// temporary file stays behind, being the only complete copy of the new bytes.
// `written`, when given, receives the identity of the file written, taken
// before the rename (whose change time the rename may move), or nothing.
Status replace_file_keeping_temp(const std::filesystem::path& path, std::string_view bytes,
                                 std::optional<FileIdentity>* written = nullptr);

// Where a write of auth.json or config.toml lands. They may be the user's
// own symbolic links (as Codex allows), and then the end of the chain of
// links is replaced, through a temporary file beside it. A chain that leads
// into `own_dir` (the accounts directory: a user who did `ln -sf
// accounts/<snapshot> auth.json`, or a link planted there) is never written
// through: the link at `path` itself is replaced by a regular file.
struct UserFileTarget {
  std::filesystem::path path;  // the file the write replaces
  bool replaces_link = false;  // `path` is a link that the write replaces
};
// Errors: a readlink failure, or a chain of more than 40 links.
Result<UserFileTarget> user_file_target(const std::filesystem::path& path,
                                        const std::filesystem::path& own_dir);

// Replaces auth.json or config.toml (see user_file_target). The result gets
// `mode` when given, else the replaced file's own mode, else (a new file)
// 0666 less the umask. A target that exists but is not a regular file is
// refused.
Status write_user_file(const std::filesystem::path& path, std::string_view bytes,
                       std::optional<mode_t> mode, const std::filesystem::path& own_dir);
// The mode write_user_file gives the replacement of `target` (the target of
// `path`), or an error naming `path` when something other than a regular
// file is there.
Result<std::optional<mode_t>> user_file_mode(const std::filesystem::path& path,
                                             const UserFileTarget& target,
                                             std::optional<mode_t> mode);

// Creates a new temporary file "<path>.tmp.<pid>.<ms>" (never an existing
// one: two writers in the same millisecond must not share a file), writes and
// fsyncs it with mode `mode` (nullopt: 0666 less the umask). Gives its path.
// A failed write leaves the partial file behind only when `keep_on_failure`.
Result<std::filesystem::path> write_new_temp_beside(const std::filesystem::path& path,
                                                    std::string_view bytes, bool keep_on_failure,
                                                    std::optional<mode_t> mode = 0600);
// "<path>.tmp.<pid>.<unix ms>"
std::filesystem::path temp_path_beside(const std::filesystem::path& path);
// Gives the file at `path` a second name of that form (a hard link, never
// over an existing name). Errors: link()'s.
Result<std::filesystem::path> link_beside(const std::filesystem::path& path);

// chmod 0600 of a regular file of our own (a link is refused, not followed).
Status set_private_mode(const std::filesystem::path& path);
// Creates the directory (and parents) and sets it to 0700. With
// `refuse_link`, a symbolic link at `dir` is refused instead (a directory of
// our own inside the accounts directory, such as the model catalogs).
Status ensure_private_dir(const std::filesystem::path& dir, bool refuse_link = false);
// Not found (or a name too long to exist) counts as success. Removes a link
// itself, never its target.
Status remove_file_if_exists(const std::filesystem::path& path);

}  // namespace trellick
