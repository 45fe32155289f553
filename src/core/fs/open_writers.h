#pragma once
// Waiting for the programs that still hold a file open for writing. Codex
// saves auth.json in place (opened with O_TRUNC, then written): a save that
// opened the file just before it was replaced writes into the displaced
// file, whose bytes count only once that writer has closed it.

#include <chrono>
#include <filesystem>

namespace trellick {

// How long a replaced file's last writer is waited for: a save takes
// microseconds, so only a writer that holds the file open for good runs it
// out, and its later bytes are not waited for.
inline constexpr std::chrono::milliseconds kLastWriterWait{1000};

// Blocks until no one has the regular file open through `fd` (open
// read-only) for writing any more, or `wait` has passed; `path` is a name of
// that file no one else writes by name (a read lease is granted only while it
// has no writer, and every close of a writer is watched for). Gives false
// when a writer was still there at the end. Where the file system grants no
// lease, nothing is known and nothing waited for (true).
bool await_last_writer(int fd, const std::filesystem::path& path,
                       std::chrono::milliseconds wait = kLastWriterWait);

// As await_last_writer for the file at `path` now (through the user's
// links), for a caller about to read it: an in-place save caught half done
// would read as no credentials at all. A path that cannot be opened is not
// waited for.
void await_writers_of(const std::filesystem::path& path,
                      std::chrono::milliseconds wait = kLastWriterWait);

}  // namespace trellick
