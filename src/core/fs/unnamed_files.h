#pragma once
// Writing a private file at a place the user picked (an export, which holds
// every credential) so that a crash never leaves those bytes under a name
// nobody cleans up. The file is written unnamed (O_TMPFILE) and gets its name
// only once complete (linkat). Where it needs a temporary name after all (the
// file system has no unnamed files, or an existing file is to be replaced in
// one rename), that name is first noted in a record in the accounts
// directory, so that the next start removes it if the writer died; every
// failure removes it at once.

#include <filesystem>
#include <string_view>

#include "core/util/result.h"

namespace trellick {

enum class TempName {
  kUnnamedWherePossible,
  kNamed,  // a named temporary file beside the target, as where there are no unnamed files
};

// Writes `bytes` at `path` with mode 0600, creating missing parent
// directories and replacing what is there (a symbolic link at `path` is
// replaced, never followed; a directory, FIFO or device is refused).
// `records_dir` holds the records of temporary names (nothing is recorded
// when it does not exist). Errors: the system's text with " (os error N)",
// or a refusal of core/fs/file_read.h.
Status write_private_file_unnamed(const std::filesystem::path& path, std::string_view bytes,
                                  const std::filesystem::path& records_dir,
                                  TempName temp = TempName::kUnnamedWherePossible);

// The start-up removes what a writer that died left: remove_abandoned_temps
// of core/fs/leftovers.h.

}  // namespace trellick
