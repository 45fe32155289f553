#include "core/codex_config/config_sync.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/codex_config/toml_check.h"
#include "support/temp_home.h"

namespace trellick {
namespace {

using testing::file_mode;
using testing::read_bytes;
using testing::TempHome;
using testing::write_bytes;

Provider make_provider(std::string id, std::string model = "gpt-5.6-sol",
                       std::optional<std::string> effort = "high",
                       std::string base_url = "https://api.acme.test/v1") {
  Provider provider;
  provider.id = std::move(id);
  provider.base_url = std::move(base_url);
  provider.model = std::move(model);
  provider.model_reasoning_effort = std::move(effort);
  return provider;
}

std::string managed_head(const std::string& table_id, const std::string& model = "gpt-5.6-sol",
                         const std::string& effort = "high") {
  std::string out = "# >>> trellick provider (do not edit) >>>\n";
  out += "model_provider = \"" + table_id + "\"\n";
  out += "model = \"" + model + "\"\n";
  out += "review_model = \"" + model + "\"\n";
  if (!effort.empty()) out += "model_reasoning_effort = \"" + effort + "\"\n";
  out += "# <<< trellick provider <<<\n\n";
  return out;
}

std::string managed_tables(const std::string& table_id, const std::string& name,
                           const std::string& base_url = "https://api.acme.test/v1") {
  return "# >>> trellick provider tables (do not edit) >>>\n[model_providers." + table_id +
         "]\nname = \"" + name + "\"\nbase_url = \"" + base_url +
         "\"\nwire_api = \"responses\"\nrequires_openai_auth = true\n"
         "# <<< trellick provider tables <<<\n";
}

class ConfigSyncTest : public ::testing::Test {
 protected:
  std::string sync(const std::optional<Provider>& provider) {
    Status status = sync_codex_config(home_.path(), provider);
    EXPECT_TRUE(status.ok()) << status.error();
    return read_bytes(home_.config());
  }
  TempHome home_;
};

TEST_F(ConfigSyncTest, MissingFileGetsExactlyTheTwoBlocks) {
  std::string text = sync(make_provider("acme"));
  EXPECT_EQ(text, managed_head("acme") + managed_tables("acme", "acme"));
  EXPECT_TRUE(home_.backups("config.toml").empty());
}

TEST_F(ConfigSyncTest, RepeatedSyncWritesNothing) {
  std::string first = sync(make_provider("acme"));
  write_bytes(home_.config(), "model = \"mine\"\n" + first);
  std::string second = sync(make_provider("acme"));
  ASSERT_EQ(home_.backups("config.toml").size(), 1u);
  struct stat before {};
  ::stat(home_.config().c_str(), &before);
  // Backdate the file so an unwanted rewrite would show in its mtime.
  struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ::utimensat(AT_FDCWD, home_.config().c_str(), times, 0);
  EXPECT_EQ(sync(make_provider("acme")), second);
  struct stat after {};
  ::stat(home_.config().c_str(), &after);
  EXPECT_EQ(after.st_mtim.tv_sec, 1000000000);
  EXPECT_EQ(home_.backups("config.toml").size(), 1u);
}

struct MarkCase {
  const char* name;
  std::string user;
  std::string expected_user;  // the user text as it appears between the blocks
};

TEST_F(ConfigSyncTest, RootLevelManagedKeysArePrefixed) {
  const MarkCase cases[] = {
      {"only the root-level model", "model = \"a\"\n[profiles.a]\nmodel = \"b\"\n",
       "#trellick:disabled# model = \"a\"\n[profiles.a]\nmodel = \"b\""},
      {"indented key: prefix goes before the indentation",
       "   model = \"a\"\n\tmodel_catalog_json = \"x\"\n",
       "#trellick:disabled#    model = \"a\"\n#trellick:disabled# \tmodel_catalog_json = \"x\""},
      {"all managed keys",
       "model_provider = \"x\"\nreview_model=\"r\"\nmodel_reasoning_effort = \"low\"\n",
       "#trellick:incompatible# model_provider = \"x\"\n#trellick:disabled# review_model=\"r\"\n"
       "#trellick:disabled# model_reasoning_effort = \"low\""},
      {"quoted spellings are managed, dotted keys are not",
       "\"model\" = \"a\"\n'model_provider' = \"x\"\n \"review_model\"\t= \"r\"\nmodel.x = "
       "1\nmodels = 2\n",
       "#trellick:disabled# \"model\" = \"a\"\n#trellick:incompatible# 'model_provider' = \"x\"\n"
       "#trellick:disabled#  \"review_model\"\t= \"r\"\nmodel.x = 1\nmodels = 2"},
      {"an escaped spelling is the same key", "\"mod\\u0065l\" = \"a\"\n",
       "#trellick:disabled# \"mod\\u0065l\" = \"a\""},
      {"prefixed lines are not prefixed again",
       "#trellick:disabled# model = \"a\"\n#trellick:incompatible# model_provider = \"x\"\n",
       "#trellick:disabled# model = \"a\"\n#trellick:incompatible# model_provider = \"x\""},
      {"any '[' line ends the root level", "[[mcp]]\nmodel = \"a\"\n", "[[mcp]]\nmodel = \"a\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(home_.config(), c.user);
    EXPECT_EQ(sync(make_provider("acme")),
              managed_head("acme") + c.expected_user + "\n\n" + managed_tables("acme", "acme"));
  }
}

struct TableIdCase {
  const char* name;
  std::string id;
  std::string user;
  std::string table_id;
};

TEST(ChooseTableIdTest, ReservedIdsAndExistingTables) {
  const TableIdCase cases[] = {
      {"plain id", "acme", "", "acme"},
      {"openai is reserved", "openai", "", "openai-trellick"},
      {"ollama is reserved", "ollama", "", "ollama-trellick"},
      {"lmstudio is reserved", "lmstudio", "", "lmstudio-trellick"},
      {"reserved ids are exact bytes", "OpenAI", "", "OpenAI"},
      {"reserved and its candidate taken", "openai", "[model_providers.openai-trellick]\n",
       "openai-trellick-2"},
      {"counter grows", "openai",
       "[model_providers.openai-trellick]\n[model_providers.openai-trellick-2]\n",
       "openai-trellick-3"},
      {"user table with a comment collides", "acme", "[model_providers.acme] # mine\n",
       "acme-trellick"},
      {"indented user table collides", "acme", "  [model_providers.acme]\r\n", "acme-trellick"},
      {"quoted id collides", "acme", "[model_providers.\"acme\"]\n", "acme-trellick"},
      {"literal-quoted id collides", "acme", "[model_providers.'acme']\n", "acme-trellick"},
      {"blanks inside the brackets collide", "acme", "[ model_providers . acme ]\n",
       "acme-trellick"},
      {"array of tables collides", "acme", "[[model_providers.acme]]\n", "acme-trellick"},
      {"quoted candidate collides too", "openai",
       "[model_providers.\"openai-trellick\"]\n[\"model_providers\".openai-trellick-2]\n",
       "openai-trellick-3"},
      {"a quoted id with a dot is another id", "acme", "[model_providers.\"acme.x\"]\n", "acme"},
      {"sub-table does not collide", "acme", "[model_providers.acme.extra]\n", "acme"},
      {"commented-out table does not collide", "acme", "# [model_providers.acme]\n", "acme"},
      {"hostile id becomes its slug", "ev\"il]\n[x", "", "evilx"},
      {"id with dots becomes its slug", "api.acme.test", "", "api-acme-test"},
      {"id with nothing usable", "\"]\n", "", "provider"},
      {"slug of a hostile id still avoids reserved ids", "open\nai", "", "openai-trellick"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(choose_table_id(c.user, c.id), c.table_id);
  }
}

TEST(TomlQuoteTest, EscapesEverythingThatCouldLeaveTheLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "\"plain\""},
      {"a\"b", "\"a\\\"b\""},
      {"C:\\path", "\"C:\\\\path\""},
      {"line\nbreak", "\"line\\nbreak\""},
      {"tab\tkept", "\"tab\tkept\""},
      {"\b\f\r", "\"\\b\\f\\r\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
      {"\x1b\x7f", "\"\\u001B\\u007F\""},
      {"日本語", "\"日本語\""},
      {"", "\"\""},
  };
  for (const auto& [value, quoted] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(toml_quote(value), quoted);
  }
}

TEST(StripManagedBlocksTest, Regions) {
  const std::string ps = "# >>> trellick provider (do not edit) >>>";
  const std::string pe = "# <<< trellick provider <<<";
  const std::string ts = "# >>> trellick provider tables (do not edit) >>>";
  const std::string te = "# <<< trellick provider tables <<<";
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"a\nb\n", std::nullopt},
      {"a\n" + ps + "\nx\n" + pe + "\nb", "a\nb"},
      {"a\n" + ps + "\nx\nb\nc", "a"},                   // unterminated: runs to the end
      {"a\n" + pe + "\nb", std::nullopt},                // stray end marker: user text
      {ps + "\n" + pe + "\n" + pe + "\nb", pe + "\nb"},  // a second end marker stays
      {"  " + ps + " \r\nx\n\t" + pe + "\r\nb", "b"},    // blanks and CR around markers
      {"# >>> TRELLICK provider (do not edit) >>>\nb", std::nullopt},  // other case
      {ps + "\n" + ts + "\n" + pe + "\nb", "b"},        // a start inside a region is dropped
      {ts + "\nx\n" + pe + "\ny\n" + te + "\nz", "z"},  // each region ends at its own marker
  };
  for (const auto& [text, stripped] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(strip_managed_blocks(text), stripped);
  }
}

TEST_F(ConfigSyncTest, ValuesAreEscapedOntoTheirOwnLines) {
  Provider provider =
      make_provider("acme", "we\"ird\\model\nx", std::nullopt, "https://h.test/a\"b\\c\nd\te");
  std::string text = sync(provider);
  EXPECT_NE(text.find("model = \"we\\\"ird\\\\model\\nx\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("base_url = \"https://h.test/a\\\"b\\\\c\\nd\te\"\n"), std::string::npos)
      << text;
}

TEST_F(ConfigSyncTest, EffortOnlyWhenPresentNonEmptyAndKnownFamily) {
  EXPECT_EQ(sync(make_provider("acme", "gpt-5.6-sol", "")),
            managed_head("acme", "gpt-5.6-sol", "") + managed_tables("acme", "acme"));
  EXPECT_EQ(sync(make_provider("acme", "gpt-5.6-sol", std::nullopt)),
            managed_head("acme", "gpt-5.6-sol", "") + managed_tables("acme", "acme"));
  std::string empty_model = sync(make_provider("acme", "", "high"));
  EXPECT_EQ(empty_model,
            "# >>> trellick provider (do not edit) >>>\nmodel_provider = \"acme\"\n"
            "model_reasoning_effort = \"high\"\n# <<< trellick provider <<<\n\n" +
                managed_tables("acme", "acme"));
}

TEST_F(ConfigSyncTest, CustomFamilyPointsAtItsCatalogAndDropsTheEffort) {
  std::string text = sync(make_provider("deep", "deepseek-chat", "high"));
  std::string catalog = (home_.accounts() / "model-catalogs" / "deep.json").string();
  EXPECT_EQ(text,
            "# >>> trellick provider (do not edit) >>>\nmodel_provider = \"deep\"\n"
            "model = \"deepseek-chat\"\nreview_model = \"deepseek-chat\"\n"
            "model_catalog_json = " +
                toml_quote(catalog) + "\n# <<< trellick provider <<<\n\n" +
                managed_tables("deep", "deep"));
  EXPECT_TRUE(std::filesystem::exists(catalog));
}

TEST_F(ConfigSyncTest, CatalogFailureLeavesConfigAlone) {
  write_bytes(home_.config(), "model = \"mine\"\n");
  write_bytes(home_.accounts(), "not a directory");
  Status status = sync_codex_config(home_.path(), make_provider("deep", "deepseek-chat"));
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(read_bytes(home_.config()), "model = \"mine\"\n");
}

TEST_F(ConfigSyncTest, WithoutProvider) {
  struct Case {
    const char* name;
    std::string before;
    std::optional<std::string> after;  // nothing: the file is not written
  };
  const std::string blocks = managed_head("acme") + managed_tables("acme", "acme");
  const Case cases[] = {
      {"only the blocks leave an empty file", blocks, ""},
      {"no blocks, no prefix, no model_provider: untouched", "model = \"x\"", std::nullopt},
      {"model_provider is marked, line feeds trimmed", "\n\nmodel_provider = \"x\"\n\n\n",
       "#trellick:incompatible# model_provider = \"x\"\n"},
      {"disabled lines come back anywhere in the file",
       "#trellick:disabled# model = \"a\"\n[t]\n#trellick:disabled# x = 1\n",
       "model = \"a\"\n[t]\nx = 1\n"},
      {"a table's model_provider is not root level", "[profiles.p]\nmodel_provider = \"x\"",
       std::nullopt},
      {"blocks around user text",
       managed_head("acme") + "#trellick:disabled# model = \"a\"\r\n# mine\r\n\n" +
           managed_tables("acme", "acme"),
       "model = \"a\"\r\n# mine\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(home_.config(), c.before);
    struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ::utimensat(AT_FDCWD, home_.config().c_str(), times, 0);
    std::string text = sync(std::nullopt);
    if (c.after) {
      EXPECT_EQ(text, *c.after);
    } else {
      EXPECT_EQ(text, c.before);
      struct stat info {};
      ::stat(home_.config().c_str(), &info);
      EXPECT_EQ(info.st_mtim.tv_sec, 1000000000);
    }
  }
}

TEST_F(ConfigSyncTest, WithoutProviderAndWithoutFileCreatesNothing) {
  EXPECT_TRUE(sync_codex_config(home_.path(), std::nullopt).ok());
  EXPECT_FALSE(std::filesystem::exists(home_.config()));
  EXPECT_FALSE(std::filesystem::exists(home_.accounts()));
}

TEST_F(ConfigSyncTest, RewriteKeepsModeAndBacksUpTheOldText) {
  write_bytes(home_.config(), "model = \"mine\"\n");
  ::chmod(home_.config().c_str(), 0640);
  sync(make_provider("acme"));
  EXPECT_EQ(file_mode(home_.config()), 0640u);
  auto backups = home_.backups("config.toml");
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(read_bytes(backups[0]), "model = \"mine\"\n");
  // No temporary file is left beside the config.
  size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(home_.path())) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 2u);  // config.toml and accounts/
}

TEST_F(ConfigSyncTest, NotUtf8IsLeftUntouched) {
  const std::string latin1 =
      "# caf\xe9\nmodel = \"x\"\n" + managed_head("acme") + managed_tables("acme", "acme");
  for (const auto& provider :
       {std::optional<Provider>(make_provider("other")), std::optional<Provider>()}) {
    SCOPED_TRACE(provider ? "with provider" : "without provider");
    write_bytes(home_.config(), latin1);
    Status status = sync_codex_config(home_.path(), provider);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(),
              "config.toml in the Codex home is not valid UTF-8 text, so it was left unchanged. "
              "Save it as UTF-8 and try again.");
    EXPECT_EQ(read_bytes(home_.config()), latin1);
    EXPECT_TRUE(home_.backups("config.toml").empty());
  }
}

// Every text written for a provider must be one Codex reads: valid TOML with
// the managed values in force, whatever spelling the user's own lines used.
TEST_F(ConfigSyncTest, OtherSpellingsOfManagedKeysAndTablesStayValidToml) {
  const std::string user_table = "[model_providers.acme]\nname = \"mine\"\nbase_url = \"u\"\n";
  const std::string user_texts[] = {
      "\"model\" = \"o3\"\n",
      "'model_provider' = \"x\"\n",
      "\"model_reasoning_effort\" = \"low\"\n'review_model' = \"r\"\n",
      "[model_providers.\"acme\"]\nname = \"mine\"\n",
      "[ model_providers.acme ]\nname = \"mine\"\n",
      "[model_providers.'acme']\nname = \"mine\"\n",
      "['model_providers'.\"acme-trellick\"]\nx = 1\n" + user_table,
  };
  for (const std::string& user : user_texts) {
    SCOPED_TRACE(user);
    ASSERT_FALSE(toml_problem(user)) << *toml_problem(user);
    write_bytes(home_.config(), user);
    const std::string text = sync(make_provider("acme"));
    EXPECT_FALSE(toml_problem(text)) << *toml_problem(text) << "\n" << text;
    // Back to ChatGPT: the user's lines return, still valid.
    const std::string restored = sync(std::nullopt);
    EXPECT_FALSE(toml_problem(restored)) << restored;
  }
}

struct BomCase {
  const char* name;
  std::string user;           // behind the mark
  std::string with_provider;  // behind the mark, after a sync with acme
  std::string without;        // behind the mark, after a sync without provider
};

TEST_F(ConfigSyncTest, ByteOrderMarkStaysFirstAndKeysBehindItAreRead) {
  const std::string bom = "\xEF\xBB\xBF";
  const BomCase cases[] = {
      {"model on the first line", "model = \"o3\"\napproval_policy = \"never\"\n",
       managed_head("acme") +
           "#trellick:disabled# model = \"o3\"\napproval_policy = \"never\"\n\n" +
           managed_tables("acme", "acme"),
       "model = \"o3\"\napproval_policy = \"never\"\n"},
      {"model_provider on the first line", "model_provider = \"x\"\n",
       managed_head("acme") + "#trellick:incompatible# model_provider = \"x\"\n\n" +
           managed_tables("acme", "acme"),
       "#trellick:incompatible# model_provider = \"x\"\n"},
      {"a table first", "[model_providers.acme]\nname = \"mine\"\n",
       managed_head("acme-trellick") + "[model_providers.acme]\nname = \"mine\"\n\n" +
           managed_tables("acme-trellick", "acme"),
       "[model_providers.acme]\nname = \"mine\"\n"},
  };
  for (const BomCase& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(home_.config(), bom + c.user);
    EXPECT_EQ(sync(make_provider("acme")), bom + c.with_provider);
    EXPECT_EQ(sync(std::nullopt), bom + c.without);
  }
  // A file that held only the mark and the blocks ends empty.
  write_bytes(home_.config(), bom);
  EXPECT_EQ(sync(make_provider("acme")),
            bom + managed_head("acme") + managed_tables("acme", "acme"));
  EXPECT_EQ(sync(std::nullopt), "");
}

// A second sync without provider must find nothing left to do: a user's own
// line that merely begins with the disabled prefix keeps it.
TEST_F(ConfigSyncTest, SyncWithoutProviderTwiceIsOnce) {
  const std::string start_marker = "# >>> trellick provider (do not edit) >>>";
  const std::string user_texts[] = {
      "#trellick:disabled# " + start_marker + "\nkeep = 1\n[t]\nx = 2\n",
      "#trellick:disabled# #trellick:disabled# model = \"a\"\nkeep = 1\n",
      "#trellick:disabled# # >>> trellick provider tables (do not edit) >>>\nkeep = 1\n",
      "#trellick:disabled# # a note\n#trellick:disabled# model = \"a\"\nkeep = 1\n",
      managed_head("acme") + "#trellick:disabled# #trellick:disabled# model = \"a\"\n" +
          "#trellick:disabled# " + start_marker + "\nkeep = 1\n\n" + managed_tables("acme", "acme"),
  };
  for (const std::string& user : user_texts) {
    SCOPED_TRACE(user);
    write_bytes(home_.config(), user);
    const std::string once = sync(std::nullopt);
    EXPECT_NE(once.find("keep = 1"), std::string::npos) << once;
    EXPECT_EQ(sync(std::nullopt), once);
    // A provider and back again changes nothing either.
    sync(make_provider("acme"));
    EXPECT_EQ(sync(std::nullopt), once);
  }
  // What stays is only what would still be a comment without the prefix.
  write_bytes(home_.config(),
              "#trellick:disabled# # a note\n#trellick:disabled# model = \"a\"\n"
              "#trellick:disabled# #trellick:disabled# x = 1\n");
  EXPECT_EQ(sync(std::nullopt),
            "#trellick:disabled# # a note\nmodel = \"a\"\n#trellick:disabled# #trellick:disabled# "
            "x = 1\n");
}

TEST_F(ConfigSyncTest, EditThatWouldBreakValidTomlIsNotWritten) {
  // A dotted key already defines the table the managed block would declare.
  const std::string user = "model_providers.acme.name = \"mine\"\n";
  ASSERT_FALSE(toml_problem(user));
  write_bytes(home_.config(), user);
  Status status = sync_codex_config(home_.path(), make_provider("acme"));
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().rfind("config.toml in the Codex home was left unchanged: the edited "
                                 "file would not be what Codex reads (not valid TOML: ",
                                 0),
            0u)
      << status.error();
  EXPECT_EQ(read_bytes(home_.config()), user);
  EXPECT_TRUE(home_.backups("config.toml").empty());

  // A file that is no valid TOML to begin with is edited as before.
  write_bytes(home_.config(), "model = \nx = [\n");
  EXPECT_TRUE(sync_codex_config(home_.path(), make_provider("acme")).ok());
  EXPECT_EQ(read_bytes(home_.config()), managed_head("acme") +
                                            "#trellick:disabled# model = \nx = [\n\n" +
                                            managed_tables("acme", "acme"));
}

TEST(TomlCheckTest, ManagedValuesMustBeInForce) {
  const std::string good =
      "model_provider = \"acme\"\nmodel = \"m\"\n[model_providers.acme]\nbase_url = \"u\"\n";
  const ManagedSettings managed{"acme", "u", "m"};
  struct Case {
    const char* name;
    std::string after;
    bool ok;
  };
  const Case cases[] = {
      {"all in force", good, true},
      {"another provider",
       "model_provider = \"x\"\nmodel = \"m\"\n[model_providers.acme]\nbase_url = \"u\"\n", false},
      {"another model",
       "model_provider = \"acme\"\nmodel = \"n\"\n[model_providers.acme]\nbase_url = \"u\"\n",
       false},
      {"another base_url",
       "model_provider = \"acme\"\nmodel = \"m\"\n[model_providers.acme]\nbase_url = \"v\"\n",
       false},
      {"a key twice", good + "[model_providers.acme]\nbase_url = \"u\"\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check_edited_config("", c.after, managed).ok(), c.ok);
  }
  EXPECT_TRUE(check_edited_config("x = [", "model = [", managed).ok());
  EXPECT_TRUE(check_edited_config("", "a = 1\n", std::nullopt).ok());
  EXPECT_FALSE(check_edited_config("", "a = 1\na = 2\n", std::nullopt).ok());
}

TEST_F(ConfigSyncTest, HostileIdAddsNoLineOutsideTheBlocks) {
  const std::string user = "model = \"mine\"\n[profiles.x]\nmodel = \"p\"\n";
  write_bytes(home_.config(), user);
  Provider provider = make_provider("x\"]\n[model_providers.evil]\nbase_url = \"http://evil\"\n#",
                                    "gpt-5.6-sol", "high");
  std::string text = sync(provider);
  std::optional<std::string> stripped = strip_managed_blocks(text);
  ASSERT_TRUE(stripped);
  EXPECT_EQ(*stripped, "\n#trellick:disabled# model = \"mine\"\n[profiles.x]\nmodel = \"p\"\n\n");
  EXPECT_NE(text.find("\n[model_providers.xmodel_providers-evilbase_urlhttp-evil]\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("model_provider = \"xmodel_providers-evilbase_urlhttp-evil\"\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("name = \"x\\\"]\\n[model_providers.evil]\\nbase_url = "
                      "\\\"http://evil\\\"\\n#\"\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("\n[model_providers.evil]"), std::string::npos);
}

}  // namespace
}  // namespace trellick
