#pragma once
// The backup copies of each name in an accounts directory, kept between
// prunes: the directory holds a snapshot per account, and listing thousands
// of entries on every save to find five copies costs more than the save's
// other steps. A name's copies are listed once; from then on the directory's
// change events (inotify, which reports every process's changes) keep them
// exact: each event about a copy name is settled by a look at that one
// entry. Whatever leaves a doubt (a lost event queue, the directory moved,
// removed or replaced, no inotify at all) goes back to a full listing.
// Safe from any thread.

#include <sys/stat.h>

#include <filesystem>
#include <string_view>
#include <vector>

namespace trellick {

struct BackupCopy {
  std::filesystem::path path;
  struct timespec mtime;
};

// Regular files in `dir` named exactly like copies of `name` (see
// is_backup_copy_name), newest modification time first; equal times keep the
// order of the listing and then the order in which they appeared. Always a
// listing when `listed` is given: `*listed` is false when the directory
// could not be listed (then the list is empty).
std::vector<BackupCopy> backup_copies_in(const std::filesystem::path& dir, std::string_view name,
                                         bool* listed = nullptr);

// The same list as backup_copies_in, from what is kept when the directory is
// watched: for the pruning after every new copy.
std::vector<BackupCopy> known_backup_copies(const std::filesystem::path& dir,
                                            std::string_view name);

// Whether `file_name` is exactly "<name>.bak.<YYYYmmdd-HHMMSS>" or that
// followed by ".<N>": the only names pruning deletes and recovery reads.
bool is_backup_copy_name(std::string_view file_name, std::string_view name);

}  // namespace trellick
