/*
 * Builds the suggested export file name, checks a path a file dialog returned, writes the export
 * and reads an import. A name runs export_label_source (the account's email, alias or key), then
 * export_file_name, which joins export_file_label and utc_date_stamp. The import read opens the
 * file without blocking, uses fstat to refuse directories, non-regular files and oversized files,
 * reads in 64 KiB chunks with the size cap checked again after each chunk, and only then checks
 * UTF-8 and parses JSON.
 */
#include "core/transfer/transfer_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "core/fs/os_error.h"
#include "core/fs/unique_fd.h"
#include "core/fs/unnamed_files.h"
#include "core/model/registry_model.h"
#include "core/registry/accounts.h"
#include "core/registry/registry_store.h"
#include "core/transfer/export_document.h"
#include "core/util/text.h"

namespace trellick {

namespace {

// The cap applies to the label while it is being built, before the trimming of "-", so a finished
// label can be shorter than 60.
constexpr size_t kMaxLabelLength = 60;

bool is_label_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

Error cannot_read(std::string_view reason) {
  return make_error("Cannot read the file: " + std::string(reason));
}

}  // namespace

std::string export_file_label(std::string_view source) {
  // Every byte of a multi-byte character becomes "-", and runs of "-"
  // collapse, so each non-ASCII character yields exactly one "-".
  std::string label;
  // Example: "José Smith" gives J, o, s, then "-" for the first byte of "é"; its second byte and
  // the space are both dropped as repeats, so the label is "Jos-Smith".
  for (char c : source) {
    // Bytes past the cap are never looked at, so a cut that ends on "-" is trimmed by the steps
    // below.
    if (label.size() >= kMaxLabelLength) break;
    const char out = is_label_char(c) ? c : '-';
    if (out == '-' && !label.empty() && label.back() == '-') continue;
    label.push_back(out);
  }
  // A source that is empty or entirely non-ASCII, such as a name written only in Japanese, leaves
  // only "-" and falls back to "account".
  const size_t first = label.find_first_not_of('-');
  if (first == std::string::npos) return "account";
  const size_t last = label.find_last_not_of('-');
  return label.substr(first, last - first + 1);
}

std::string export_label_source(const std::filesystem::path& codex_home,
                                const std::string& account_key) {
  // Any read failure falls back to "accounts", which export_file_name then uses as an ordinary
  // label.
  Result<Registry> registry = load_registry(codex_home);
  if (!registry) return "accounts";
  std::optional<size_t> index = find_account_index(registry->accounts, account_key);
  if (!index) return "accounts";
  const Account& account = registry->accounts[*index];
  if (!account.email.empty()) return account.email;
  if (!account.alias.empty()) return account.alias;
  return account.account_key;
}

// duration_cast truncates toward zero and floor<days> rounds down, so a time late in the UTC day
// keeps that UTC day whatever the local zone says.
std::string utc_date_stamp(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  // Whole seconds toward zero, as a time_t holds them, then the UTC day.
  const sys_seconds at{duration_cast<seconds>(when.time_since_epoch())};
  const year_month_day date{floor<days>(at)};
  char buffer[16];
  const int n =
      std::snprintf(buffer, sizeof buffer, "%04d%02u%02u", static_cast<int>(date.year()),
                    static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  // n is the number of characters snprintf wrote; eight digits fit easily in the 16-byte buffer.
  return std::string(buffer, static_cast<size_t>(n));
}

std::string export_file_name(const std::optional<std::string>& label_source,
                             std::chrono::system_clock::time_point when) {
  const std::string date = utc_date_stamp(when);
  if (!label_source) return "trellick-accounts-" + date + ".json";
  return "trellick-account-" + export_file_label(*label_source) + "-" + date + ".json";
}

Result<std::filesystem::path> chosen_file_path(std::string_view choice) {
  // A NUL byte would silently cut the path short at the system call.
  if (choice.find('\0') != std::string_view::npos) {
    return make_error("the chosen location contains a NUL byte");
  }
  std::filesystem::path path{std::string(choice)};
  // Emptiness is checked explicitly; a relative "docs/a.json" is refused, and "/tmp/" is absolute
  // but has no file name, so the next line refuses it.
  if (choice.empty() || !path.is_absolute()) {
    return make_error("the chosen location is not an absolute file path");
  }
  if (!path.has_filename()) return make_error("the chosen location names no file");
  return path;
}

Status write_export_file(const std::filesystem::path& path, const Json& document,
                         const std::filesystem::path& records_dir) {
  // The private write, its mode and its unnamed-until-complete handling all belong to
  // write_private_file_unnamed.
  return write_private_file_unnamed(path, export_document_text(document), records_dir);
}

Result<Json> read_import_document(const std::filesystem::path& path) {
  // O_NONBLOCK: a FIFO chosen in the dialog must not hang the task.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return cannot_read(os_error_text(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return cannot_read(os_error_text(errno));
  // A directory is reported with the system's EISDIR text, while other non-regular kinds get the
  // sentence on the next line.
  if (S_ISDIR(info.st_mode)) return cannot_read(os_error_text(EISDIR));
  if (!S_ISREG(info.st_mode)) return cannot_read("the chosen location is not a regular file");
  // Refused before any byte is read, using the size fstat reports.
  if (static_cast<uint64_t>(info.st_size) > kMaxImportFileBytes) {
    return cannot_read("the file is larger than 64 MiB");
  }

  std::string text;
  text.reserve(static_cast<size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      // A read interrupted by a signal is simply retried.
      if (errno == EINTR) continue;
      return cannot_read(os_error_text(errno));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
    // The file may have grown since fstat.
    if (text.size() > kMaxImportFileBytes) return cannot_read("the file is larger than 64 MiB");
  }
  // The text must be valid UTF-8 before parse_json sees it.
  if (!is_valid_utf8(text)) return cannot_read("the file is not valid UTF-8 text");
  Result<Json> parsed = parse_json(text);
  // The parser's own error text is kept, behind the "Cannot read the file: " prefix.
  if (!parsed) return cannot_read(parsed.error());
  return parsed;
}

}  // namespace trellick
