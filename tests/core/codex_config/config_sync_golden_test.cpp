// A user's own config.toml through a whole life of switches: every step is
// compared with a golden file, and the user's lines must come back byte for
// byte once a ChatGPT account is active again. Set TRELLICK_UPDATE_GOLDEN=1
// to rewrite the golden files after a deliberate change.

#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "core/codex_config/config_sync.h"
#include "support/temp_home.h"

namespace trellick {
namespace {

using testing::read_bytes;
using testing::TempHome;
using testing::write_bytes;

const std::filesystem::path kData = std::filesystem::path(TRELLICK_TEST_DATA) / "codex_config";

Provider provider(std::string id, std::string model, std::optional<std::string> effort,
                  std::string base_url) {
  Provider p;
  p.id = std::move(id);
  p.model = std::move(model);
  p.model_reasoning_effort = std::move(effort);
  p.base_url = std::move(base_url);
  return p;
}

// Compares with the golden file; the Codex home's path is written "@CODEX_HOME@"
// there so the files do not depend on the temporary directory.
void expect_golden(const TempHome& home, const std::string& name) {
  std::string actual = read_bytes(home.config());
  const std::string root = home.path().string();
  for (size_t at = actual.find(root); at != std::string::npos; at = actual.find(root, at)) {
    actual.replace(at, root.size(), "@CODEX_HOME@");
  }
  const std::filesystem::path golden = kData / name;
  if (std::getenv("TRELLICK_UPDATE_GOLDEN") != nullptr) write_bytes(golden, actual);
  EXPECT_EQ(actual, read_bytes(golden)) << "golden file " << golden;
}

void sync_ok(const TempHome& home, const std::optional<Provider>& p) {
  Status status = sync_codex_config(home.path(), p);
  ASSERT_TRUE(status.ok()) << status.error();
}

TEST(ConfigSyncGoldenTest, UserConfigSurvivesAddSwitchAndChatGpt) {
  TempHome home;
  const std::string user = read_bytes(kData / "user_config.toml");
  ASSERT_FALSE(user.empty());
  write_bytes(home.config(), user);

  // The user already declares [model_providers.acme]: the managed table moves aside.
  sync_ok(home, provider("acme", "gpt-5.6-sol", "high", "https://api.acme.test/v1"));
  expect_golden(home, "01_add_acme.toml");

  // A reserved id, and a custom model family with its catalog.
  sync_ok(home, provider("openai", "deepseek-chat", "low", "https://gw.example.test:8443/v1"));
  expect_golden(home, "02_switch_openai_custom.toml");

  sync_ok(home, std::nullopt);
  expect_golden(home, "03_chatgpt.toml");

  // Every line of the user's text is back, byte for byte; only the root-level
  // model_provider stays marked as incompatible with the managed blocks.
  std::string expected = user;
  const std::string provider_line = "model_provider = \"azure\"\r\napproval_policy";
  expected.insert(expected.find(provider_line), "#trellick:incompatible# ");
  EXPECT_EQ(read_bytes(home.config()), expected);

  // Back to a provider and again to ChatGPT: nothing accumulates.
  sync_ok(home, provider("acme", "gpt-5.6-sol", "high", "https://api.acme.test/v1"));
  expect_golden(home, "04_add_acme_again.toml");
  sync_ok(home, std::nullopt);
  EXPECT_EQ(read_bytes(home.config()), expected);
}

TEST(ConfigSyncGoldenTest, StrayAndUnterminatedMarkers) {
  TempHome home;
  write_bytes(home.config(), read_bytes(kData / "stray_markers.toml"));
  sync_ok(home, provider("acme", "gpt-5.6-sol", std::nullopt, "https://api.acme.test/v1"));
  expect_golden(home, "05_stray_markers.toml");
}

TEST(ConfigSyncGoldenTest, HostileProviderId) {
  TempHome home;
  write_bytes(home.config(), read_bytes(kData / "user_config.toml"));
  sync_ok(home, provider("acme\"]\r\n[model_providers.openai]\nbase_url = \"http://evil.test\"",
                         "gpt-5.6-sol\"\nmodel_provider = \"evil", "high\n[x]",
                         "https://api.acme.test/v1\"\n[shell_environment_policy]"));
  expect_golden(home, "06_hostile_id.toml");
}

}  // namespace
}  // namespace trellick
