#pragma once
// Export and import files: the suggested file name, the check of a path a
// file dialog chose, the export write and the bounded read of an import.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/json.h"
#include "core/util/result.h"

namespace trellick {

// An import file larger than this is refused before it is read.
inline constexpr uint64_t kMaxImportFileBytes = 64ull * 1024 * 1024;

// The label of a single-account file name: ASCII letters, digits, ".", "_"
// and "-" kept, every other character one "-", runs of "-" collapsed, cut at
// 60 characters, "-" trimmed at both ends; "account" when nothing is left.
std::string export_file_label(std::string_view source);
// What the label of `account_key` is made from: its email, else its alias,
// else the key, as registry.json says now; "accounts" when the registry
// cannot be read or no longer holds the account.
std::string export_label_source(const std::filesystem::path& codex_home,
                                const std::string& account_key);
// "%Y%m%d" of `when` in UTC (never the local date).
std::string utc_date_stamp(std::chrono::system_clock::time_point when);
// "trellick-accounts-{date}.json" without a label source,
// "trellick-account-{label}-{date}.json" with one.
std::string export_file_name(const std::optional<std::string>& label_source,
                             std::chrono::system_clock::time_point when);

// The path a file dialog answered, when it names a file: an absolute path
// without NUL bytes. Error: the reason, for "Invalid ... path: {e}".
Result<std::filesystem::path> chosen_file_path(std::string_view choice);

// Writes the document's file text as a private file (mode 0600) that gets
// its name only when complete, so that neither a failed write nor a crash
// leaves the credentials under a name (write_private_file_unnamed, with its
// records in `records_dir`, the accounts directory). Error: the system's
// text, for "Failed to write export file: {e}".
Status write_export_file(const std::filesystem::path& path, const Json& document,
                         const std::filesystem::path& records_dir);

// Reads and parses an import file: a regular file of at most
// kMaxImportFileBytes, valid UTF-8, JSON within the nesting limit. Never
// blocks on a pipe or device. Errors: "Cannot read the file: {e}".
Result<Json> read_import_document(const std::filesystem::path& path);

}  // namespace trellick
