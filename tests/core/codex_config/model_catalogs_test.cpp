/*
 * Checks write_model_catalog on a throwaway home. Models of known families yield no file. Any
 * other model yields a one-entry JSON catalog under accounts/model-catalogs, named after a slug of
 * the provider id. Each test builds a Provider with the local helper, calls the writer, and then
 * inspects the returned optional path, the file bytes and permissions, or the error text.
 */
#include "core/codex_config/model_catalogs.h"

#include <gtest/gtest.h>

#include "core/settings/builtin_hosts.h"
#include "support/temp_home.h"

namespace trellick {
namespace {

using testing::file_mode;
using testing::read_bytes;
using testing::TempHome;
using testing::write_bytes;

// Only id, model and base URL are set, and every other Provider field keeps its default. The URL
// defaults to a generic gateway, so only the preset test passes a real one.
Provider provider(std::string id, std::string model, std::string base_url = "https://gw.test/v1") {
  Provider p;
  p.id = std::move(id);
  p.model = std::move(model);
  p.base_url = std::move(base_url);
  return p;
}

TEST(ModelCatalogTest, KnownFamilyWritesNothing) {
  TempHome home;
  // Case and surrounding blanks do not matter, and an empty or blank model also counts as known.
  // Each call must succeed with an empty optional rather than an error.
  for (const char* model : {"gpt-5.6-sol", "GPT-4o", " o3-mini ", "", "   "}) {
    SCOPED_TRACE(model);
    auto written = write_model_catalog(home.path(), provider("acme", model));
    ASSERT_TRUE(written.ok()) << written.error();
    EXPECT_FALSE(written->has_value());
  }
  // Writing nothing means not even the accounts directory is created.
  EXPECT_FALSE(std::filesystem::exists(home.accounts()));
}

TEST(ModelCatalogTest, BytePlusCatalogMatchesGoldenFile) {
  TempHome home;
  auto written = write_model_catalog(
      home.path(), provider("byteplus-ark", "seed-2-0-lite-260228", kBytePlusArkPresetUrl));
  ASSERT_TRUE(written.ok()) << written.error();
  ASSERT_TRUE(written->has_value());
  // The catalog lands at accounts/model-catalogs/<id>.json, and the writer hands that path back.
  EXPECT_EQ(**written, home.accounts() / "model-catalogs" / "byteplus-ark.json");
  const std::string golden = read_bytes(std::filesystem::path(TRELLICK_TEST_DATA) / "codex_config" /
                                        "catalog_byteplus.json");
  // The comparison is byte for byte, so any change in key order or spacing shows up against the
  // golden file in the test data directory.
  EXPECT_EQ(read_bytes(**written), golden);
  EXPECT_EQ(file_mode(**written), 0600u);
  // Catalog files are owner read/write only, and their directory is owner-only.
  EXPECT_EQ(file_mode(home.accounts() / "model-catalogs"), 0700u);

  Json document = Json::parse(golden);
  ASSERT_EQ(document["models"].size(), 1u);
  const Json& entry = document["models"][0];
  // The golden entry has 31 members, so adding or dropping a field means updating both the golden
  // file and this count.
  EXPECT_EQ(entry.size(), 31u);
  EXPECT_EQ(entry["display_name"], "BytePlus Seed 2.0 Lite");
  EXPECT_EQ(entry["description"], "BytePlus Ark model through a Responses-compatible endpoint.");
  EXPECT_EQ(entry["supports_parallel_tool_calls"], true);
}

TEST(ModelCatalogTest, EntriesFollowTheProvider) {
  struct Case {
    const char* name;
    Provider provider;
    std::string file, display_name, description_start;
    bool parallel_tools;
  };
  // A preset id or a known model family picks the display name and description; otherwise the raw
  // model and the id are used. The file name is a lowercased slug of the id, so "My Gate.v2" gives
  // "mygate-v2", and an id with no usable characters falls back to "provider".
  const Case cases[] = {
      {"claude preset", provider("claude", "gpt-5"), "claude.json", "gpt-5",
       "Claude via Responses model", false},
      {"Doubao", provider("Doubao", "doubao-seed-2-0-lite-260215"), "doubao.json",
       "Doubao Seed 2.0 Lite", "Volcengine Ark model", true},
      {"slug names the file", provider("My Gate.v2", "deepseek-chat"), "mygate-v2.json",
       "deepseek-chat", "My Gate.v2 model", true},
      {"empty slug", provider("日本", "deepseek-chat"), "provider.json", "deepseek-chat",
       "日本 model", true},
      {"slug keeps the raw model", provider("raw", " deepseek-chat "), "raw.json",
       " deepseek-chat ", "raw model", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    auto written = write_model_catalog(home.path(), c.provider);
    ASSERT_TRUE(written.ok()) << written.error();
    ASSERT_TRUE(written->has_value());
    EXPECT_EQ((*written)->filename(), c.file);
    Json entry = Json::parse(read_bytes(**written))["models"][0];
    EXPECT_EQ(entry["display_name"], c.display_name);
    // The slug is the model exactly as given, blanks included.
    EXPECT_EQ(entry["slug"], c.provider.model);
    EXPECT_TRUE(entry["description"].get<std::string>().starts_with(c.description_start));
    EXPECT_EQ(entry["supports_parallel_tool_calls"], c.parallel_tools);
  }
}

TEST(ModelCatalogTest, SameIdReplacesTheCatalog) {
  TempHome home;
  ASSERT_TRUE(write_model_catalog(home.path(), provider("deep", "deepseek-chat")).ok());
  auto second = write_model_catalog(home.path(), provider("deep", "deepseek-reasoner"));
  ASSERT_TRUE(second.ok());
  Json entry = Json::parse(read_bytes(**second))["models"][0];
  EXPECT_EQ(entry["slug"], "deepseek-reasoner");
  // Both writes go to the same id-named file, so the directory holds one entry, and it carries the
  // newer model.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.accounts() / "model-catalogs"),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(ModelCatalogTest, DirectoryThatCannotBeMadeIsAnError) {
  TempHome home;
  write_bytes(home.accounts(), "a file where the directory belongs");
  auto written = write_model_catalog(home.path(), provider("deep", "deepseek-chat"));
  ASSERT_FALSE(written.ok());
  // The failure text carries the OS error number.
  EXPECT_NE(written.error().find("(os error "), std::string::npos) << written.error();
}

}  // namespace
}  // namespace trellick
