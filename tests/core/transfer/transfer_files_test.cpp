/*
 * Checks the file side of export and import. That covers turning a label into a file-name-safe
 * form, the UTC date in export names, and choosing the label from the registry's current contents.
 * It also covers validating a chosen path and writing the export atomically with private
 * permissions. Last, reading an import file must refuse anything that is not a small, valid UTF-8
 * Json regular file. CommandsTest supplies a temporary home with an accounts folder and registry
 * helpers.
 */
#include "core/transfer/transfer_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "core/commands/commands_fixture.h"
#include "support/scoped_env.h"

namespace trellick::testing {
namespace {

using std::chrono::system_clock;

// Runs of characters outside letters, digits, dot and underscore become one hyphen, and hyphens
// are trimmed from both ends. Non-ASCII letters and invalid bytes count as outside, so "Zoë" gives
// "Zo". A result with nothing left becomes "account". The label is cut to 60 characters.
TEST(ExportFileLabelTest, SafeForAFileName) {
  const std::pair<std::string, std::string> cases[] = {
      {"Team / Ops (EU)", "Team-Ops-EU"},
      {"***", "account"},
      {"", "account"},
      {"Zoë", "Zo"},
      {"dana.work+codex@example.com", "dana.work-codex-example.com"},
      {"user-a::acct-a", "user-a-acct-a"},
      {std::string(80, 'x'), std::string(60, 'x')},
      // The cut comes before the trim: 59 letters, then "-" at place 60.
      {std::string(59, 'y') + " tail", std::string(59, 'y')},
      {"--a--b--", "a-b"},
      {"日本語のチーム", "account"},
      {"ok_name.v2", "ok_name.v2"},
      {std::string("a\xff\xfe"
                   "b"),
       "a-b"},
  };
  for (const auto& [source, label] : cases) {
    SCOPED_TRACE(source);
    EXPECT_EQ(export_file_label(source), label);
  }
}

// TZ for one scope; the C library reads it again on both ends.
class ScopedTimeZone {
 public:
  // Setting TZ alone does not change what localtime_r uses, so tzset runs after each change.
  explicit ScopedTimeZone(const char* zone) : env_(std::in_place, "TZ", zone) { ::tzset(); }
  ~ScopedTimeZone() {
    env_.reset();
    ::tzset();
  }

 private:
  // Kept in an optional so the destructor can restore TZ before calling tzset. A plain member
  // would be destroyed only after the destructor body had run.
  std::optional<ScopedEnv> env_;
};

// The date in the name comes from UTC, never the local zone, so one instant gives the same name in
// every zone.
TEST(ExportFileNameTest, TheDateIsTheUtcDateAroundMidnightInAnyZone) {
  // 2026-03-01T00:00:00Z.
  const system_clock::time_point midnight(std::chrono::seconds(1772323200));
  struct Case {
    const char* zone;
    system_clock::time_point when;
    std::string date;
  };
  const Case cases[] = {
      // POSIX zone texts need no zone database. UTC+9 is already on March
      // 1st a second before UTC midnight; UTC-8 is still on February 28th a
      // second after it.
      {"JST-9", midnight - std::chrono::seconds(1), "20260228"},
      {"JST-9", midnight, "20260301"},
      {"PST8", midnight - std::chrono::seconds(1), "20260228"},
      {"PST8", midnight + std::chrono::seconds(1), "20260301"},
      {"UTC0", midnight + std::chrono::hours(23), "20260301"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.date);
    ScopedTimeZone zone(c.zone);
    // The zone is really in effect: local and UTC hours differ.
    const std::time_t seconds = system_clock::to_time_t(c.when);
    std::tm local{};
    std::tm utc{};
    localtime_r(&seconds, &local);
    gmtime_r(&seconds, &utc);
    // UTC0 has no offset, so its local and UTC hours are equal.
    if (std::string(c.zone) != "UTC0") {
      EXPECT_NE(local.tm_hour, utc.tm_hour);
    }
    // With no label the name uses the plural "accounts"; with one it uses "account-" followed by
    // the cleaned label.
    EXPECT_EQ(export_file_name(std::nullopt, c.when), "trellick-accounts-" + c.date + ".json");
    EXPECT_EQ(export_file_name(std::string("Team / Ops"), c.when),
              "trellick-account-Team-Ops-" + c.date + ".json");
  }
}

class ExportLabelSourceTest : public CommandsTest {};

// Email wins over alias, then alias, then the account key. An unknown key or an unreadable
// registry falls back to "accounts".
TEST_F(ExportLabelSourceTest, EmailThenAliasThenKeyAsTheRegistryHoldsThemNow) {
  Registry registry;
  for (const char* key : {"with-email", "with-alias", "with-neither"}) {
    Account account;
    account.account_key = key;
    registry.accounts.push_back(account);
  }
  registry.accounts[0].email = "a@example.com";
  registry.accounts[0].alias = "ignored";
  registry.accounts[1].alias = "Team";
  write_registry(registry);
  EXPECT_EQ(export_label_source(codex_home(), "with-email"), "a@example.com");
  EXPECT_EQ(export_label_source(codex_home(), "with-alias"), "Team");
  EXPECT_EQ(export_label_source(codex_home(), "with-neither"), "with-neither");
  EXPECT_EQ(export_label_source(codex_home(), "gone"), "accounts");
  // A registry that is not Json also falls back to "accounts" rather than failing.
  write_bytes(registry_file(), "not json");
  EXPECT_EQ(export_label_source(codex_home(), "with-email"), "accounts");
}

// Only absolute paths that end in a file name are accepted.
TEST(ChosenFilePathTest, OnlyAbsoluteFilePaths) {
  EXPECT_EQ(chosen_file_path("/tmp/out.json").value(), std::filesystem::path("/tmp/out.json"));
  const std::pair<std::string, std::string> refused[] = {
      {"", "the chosen location is not an absolute file path"},
      {"relative/out.json", "the chosen location is not an absolute file path"},
      {"/tmp/dir/", "the chosen location names no file"},
      {std::string("/tmp/a\0/../../b", 15), "the chosen location contains a NUL byte"},
  };
  for (const auto& [choice, error] : refused) {
    SCOPED_TRACE(choice);
    Result<std::filesystem::path> path = chosen_file_path(choice);
    ASSERT_FALSE(path.ok());
    EXPECT_EQ(path.error(), error);
  }
}

class TransferFilesTest : public CommandsTest {};

// Replaces an older, longer, 0644 file. Output is indented by two spaces with keys sorted,
// non-ASCII text written as is, and a final newline. The new file has mode 0600.
TEST_F(TransferFilesTest, ExportFileIsPrivateAndReplacesAnOldOne) {
  const std::filesystem::path path = home.path() / "out" / "new" / "export.json";
  write_bytes(path, "old content that is longer than the new one ...........................");
  ::chmod(path.c_str(), 0644);
  const Json document = {{"b", 1}, {"a", {{"z", "ü"}, {"y", nullptr}}}};
  ASSERT_TRUE(write_export_file(path, document, home.accounts()).ok());
  EXPECT_EQ(read_bytes(path),
            "{\n  \"a\": {\n    \"y\": null,\n    \"z\": \"ü\"\n  },\n  \"b\": 1\n}\n");
  EXPECT_EQ(file_mode(path), 0600u);
  // No temporary file stays behind.
  size_t files = 0;
  // A single entry means the temporary file was renamed into place and none is left behind.
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator(path.parent_path())) {
    ++files;
  }
  EXPECT_EQ(files, 1u);

  // Missing parent directories are created, and the new file still gets mode 0600.
  const std::filesystem::path fresh = home.path() / "missing" / "dirs" / "x.json";
  ASSERT_TRUE(write_export_file(fresh, document, home.accounts()).ok());
  EXPECT_EQ(file_mode(fresh), 0600u);
}

TEST_F(TransferFilesTest, ExportWriteFailureLeavesNoFile) {
  // A 300-byte name is longer than a Linux file name may be, so the write fails with errno 36.
  const std::filesystem::path long_name = home.path() / (std::string(300, 'n') + ".json");
  Status written = write_export_file(long_name, Json::object(), home.accounts());
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "File name too long (os error 36)");
  // Only the fixture's accounts folder remains, so the failed write left nothing behind.
  for (const auto& entry : std::filesystem::directory_iterator(home.path())) {
    EXPECT_EQ(entry.path().filename(), "accounts");  // the fixture's own folder
  }
}

// make creates the input inside dir and returns the path to read.
struct ReadCase {
  const char* name;
  std::function<std::filesystem::path(const std::filesystem::path& dir)> make;
  std::string error;  // "" for success
};

// Each case must fail with the error shown, and every message has the same prefix.
TEST_F(TransferFilesTest, ImportFileReadRefusesWhatIsNotASmallJsonTextFile) {
  const ReadCase cases[] = {
      {"missing file", [](auto& dir) { return dir / "nope.json"; },
       "Cannot read the file: No such file or directory (os error 2)"},
      {"directory",
       [](auto& dir) {
         std::filesystem::create_directories(dir / "a-dir.json");
         return dir / "a-dir.json";
       },
       "Cannot read the file: Is a directory (os error 21)"},
      {"named pipe does not block",
       [](auto& dir) {
         ::mkfifo((dir / "fifo.json").c_str(), 0600);
         // Opening a FIFO for reading would block with no writer, so the not-a-regular-file check
         // must come before the read.
         return dir / "fifo.json";
       },
       "Cannot read the file: the chosen location is not a regular file"},
      {"over 64 MiB",
       [](auto& dir) {
         const auto path = dir / "huge.json";
         write_bytes(path, "[");
         // Growing the file one byte past the cap tests the limit without writing 64 MiB of data.
         std::filesystem::resize_file(path, kMaxImportFileBytes + 1);
         return path;
       },
       "Cannot read the file: the file is larger than 64 MiB"},
      {"invalid UTF-8",
       [](auto& dir) {
         // The byte \xeb is Latin-1 and is not valid UTF-8 on its own.
         write_bytes(dir / "latin1.json", "{\"name\": \"Zo\xeb\"}");
         return dir / "latin1.json";
       },
       "Cannot read the file: the file is not valid UTF-8 text"},
      {"not JSON",
       [](auto& dir) {
         write_bytes(dir / "page.json", "<html></html>");
         return dir / "page.json";
       },
       "Cannot read the file: parse error at line 1, column 1: syntax error while parsing value - "
       "invalid literal; last read: '<'"},
      {"100,000 levels deep",
       [](auto& dir) {
         write_bytes(dir / "deep.json", std::string(100000, '[') + std::string(100000, ']'));
         return dir / "deep.json";
       },
       "Cannot read the file: recursion limit exceeded at line 1, column 128"},
  };
  const std::filesystem::path dir = home.path() / "files";
  std::filesystem::create_directories(dir);
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Json> read = read_import_document(c.make(dir));
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), c.error);
  }

  // Newlines around the document are allowed, and UTF-8 text such as ë is read back unchanged.
  write_bytes(dir / "ok.json", "\n{\"type\": \"trellick-accounts\", \"name\": \"Zoë\"}\n");
  Result<Json> read = read_import_document(dir / "ok.json");
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read.value()["name"], "Zoë");
}

}  // namespace
}  // namespace trellick::testing
