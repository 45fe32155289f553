#include "core/transfer/export_document.h"

#include <gtest/gtest.h>

#include "core/commands/commands_fixture.h"

namespace trellick::testing {
namespace {

using std::chrono::system_clock;

class ExportDocumentTest : public CommandsTest {
 protected:
  // Three ChatGPT accounts a, b, c; `active` (when given) is also in auth.json.
  Registry three_accounts(const std::optional<std::string>& active = std::nullopt) {
    Registry registry;
    registry.accounts.push_back(chatgpt_account("user-a", "acct-a"));
    registry.accounts.push_back(chatgpt_account("user-b", "acct-b"));
    registry.accounts.push_back(chatgpt_account("user-c", "acct-c"));
    registry.active_account_key = active;
    registry.previous_active_account_key = "user-b::acct-b";
    registry.active_account_activated_at_ms = 1700000000123;
    registry.interval_seconds = 90;
    registry.extra["zz_later_feature"] = Json{{"kept", true}};
    if (active) write_bytes(auth_path(), read_bytes(snapshot_path(*active)));
    return registry;
  }

  ExportPayload build(const std::optional<std::string>& key) {
    Result<ExportPayload> payload = build_export_payload(codex_home(), key);
    EXPECT_TRUE(payload.ok()) << (payload.ok() ? "" : payload.error());
    return payload.ok() ? payload.value() : ExportPayload{};
  }

  static std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
  }
  static std::vector<std::string> account_keys(const ExportPayload& payload) {
    std::vector<std::string> keys;
    for (const Json& account : payload.document["registry"]["accounts"]) {
      keys.push_back(account["account_key"]);
    }
    return keys;
  }
};

struct PartialCase {
  const char* name;
  std::string without_snapshot;       // "" for none
  std::string email_of_that_account;  // the email that account has
  // "live": user-a is active and auth.json holds its credentials; other
  // non-empty text: user-c is active and auth.json holds that text.
  std::string live_auth;
  size_t exported;
  std::vector<std::string> missing;
};

TEST_F(ExportDocumentTest, AccountsWithoutCredentialsStayListedAndAreReportedMissing) {
  const PartialCase cases[] = {
      {"one snapshot missing",
       "user-b::acct-b",
       "user-b@example.com",
       "",
       2,
       {"user-b@example.com"}},
      {"missing account without email is named by its key",
       "user-b::acct-b",
       "",
       "",
       2,
       {"user-b::acct-b"}},
      {"the active account is read from auth.json when its snapshot is gone",
       "user-a::acct-a",
       "user-a@example.com",
       "live",
       3,
       {}},
      {"auth.json that is not JSON falls back to the snapshot", "", "", "{broken", 3, {}},
  };
  for (const PartialCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(home.accounts());
    std::filesystem::remove(auth_path());
    Registry registry = three_accounts();
    if (c.live_auth == "live") {
      registry.active_account_key = "user-a::acct-a";
      write_bytes(auth_path(), read_bytes(snapshot_path("user-a::acct-a")));
    } else if (!c.live_auth.empty()) {
      registry.active_account_key = "user-c::acct-c";
      write_bytes(auth_path(), c.live_auth);
    }
    if (!c.without_snapshot.empty()) {
      std::filesystem::remove(snapshot_path(c.without_snapshot));
      for (Account& account : registry.accounts) {
        if (account.account_key == c.without_snapshot) account.email = c.email_of_that_account;
      }
    }
    write_registry(registry);

    ExportPayload payload = build(std::nullopt);
    EXPECT_EQ(payload.scope, "all");
    EXPECT_EQ(payload.exported, c.exported);
    EXPECT_EQ(payload.missing, c.missing);
    EXPECT_EQ(payload.document["auths"].size(), c.exported);
    EXPECT_EQ(account_keys(payload),
              (std::vector<std::string>{"user-a::acct-a", "user-b::acct-b", "user-c::acct-c"}));
  }
}

TEST_F(ExportDocumentTest, BrokenSnapshotIsMissingButItsAccountIsListed) {
  Registry registry = three_accounts();
  write_bytes(snapshot_path("user-c::acct-c"), "{not json");
  write_registry(registry);
  ExportPayload payload = build(std::nullopt);
  EXPECT_EQ(payload.exported, 2u);
  EXPECT_EQ(payload.missing, std::vector<std::string>{"user-c@example.com"});
  EXPECT_EQ(keys_of(payload.document["auths"]),
            (std::vector<std::string>{"user-a::acct-a", "user-b::acct-b"}));
}

struct ScopeCase {
  const char* name;
  std::optional<std::string> active;
  std::string exported_key;
  Json active_in_document;
};

TEST_F(ExportDocumentTest, SingleScopeReducesTheRegistryToTheOneAccount) {
  const ScopeCase cases[] = {
      {"the active account keeps the active key", "user-b::acct-b", "user-b::acct-b",
       "user-b::acct-b"},
      {"another account has no active key", "user-a::acct-a", "user-c::acct-c", nullptr},
      {"no active account at all", std::nullopt, "user-a::acct-a", nullptr},
  };
  for (const ScopeCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(auth_path());
    write_registry(three_accounts(c.active));
    ExportPayload payload = build(c.exported_key);
    const Json& registry = payload.document["registry"];
    EXPECT_EQ(payload.scope, "single");
    EXPECT_EQ(payload.exported, 1u);
    EXPECT_EQ(account_keys(payload), std::vector<std::string>{c.exported_key});
    EXPECT_EQ(keys_of(payload.document["auths"]), std::vector<std::string>{c.exported_key});
    EXPECT_EQ(registry["active_account_key"], c.active_in_document);
    EXPECT_EQ(registry["previous_active_account_key"], nullptr);
    EXPECT_EQ(registry["active_account_activated_at_ms"], 1700000000123);
    EXPECT_EQ(registry["interval_seconds"], 90);
    EXPECT_EQ(registry["zz_later_feature"], Json({{"kept", true}}));
  }
}

TEST_F(ExportDocumentTest, AllScopeKeepsTheRegistryAsLoaded) {
  Registry registry = three_accounts("user-a::acct-a");
  registry.accounts[1].extra["custom"] = Json{{"b", 1}, {"a", 2}};
  write_registry(registry);
  ExportPayload payload = build(std::nullopt);
  EXPECT_EQ(payload.document["registry"], registry_to_value(read_registry()));
  EXPECT_EQ(payload.document["type"], "trellick-accounts");
  EXPECT_EQ(payload.document["version"], 1);
  EXPECT_EQ(keys_of(payload.document),
            (std::vector<std::string>{"auths", "exported_at", "registry", "type", "version"}));
  // Credentials travel exactly as read, unknown members included.
  EXPECT_EQ(payload.document["auths"]["user-b::acct-b"],
            parse_json(read_bytes(snapshot_path("user-b::acct-b"))).value());
}

TEST_F(ExportDocumentTest, RefusalsBeforeAnythingIsRead) {
  EXPECT_EQ(build_export_payload(codex_home(), std::nullopt).error(), "No accounts to export.");
  write_registry(three_accounts());
  EXPECT_EQ(build_export_payload(codex_home(), "user-z::acct-z").error(), "Account not found.");
  // Keys are compared byte for byte.
  EXPECT_EQ(build_export_payload(codex_home(), "USER-A::acct-a").error(), "Account not found.");
  write_bytes(registry_file(), "{\"schema_version\": 9}");
  EXPECT_EQ(build_export_payload(codex_home(), std::nullopt).error(),
            "Registry schema version 9 is not supported by this app (supports up to 5).");
  write_bytes(registry_file(), "{");
  EXPECT_EQ(build_export_payload(codex_home(), std::nullopt)
                .error()
                .rfind("Failed to parse registry.json: ", 0),
            0u);
}

TEST_F(ExportDocumentTest, ExportReadsWithoutRecoveryAndWritesNothing) {
  write_registry(three_accounts("user-a::acct-a"));
  const std::string before = read_bytes(registry_file());
  // An identity in auth.json the registry lacks is not adopted by an export.
  write_bytes(auth_path(), auth_to_file_text(chatgpt_auth("user-new", "acct-new")));
  ExportPayload payload = build(std::nullopt);
  EXPECT_EQ(payload.document["registry"]["accounts"].size(), 3u);
  EXPECT_EQ(read_bytes(registry_file()), before);
  EXPECT_EQ(accounts_files("registry.json.bak"), std::vector<std::string>{});
}

TEST(ExportTimestampTest, UtcWithOffsetAndTheShortestFraction) {
  const std::pair<system_clock::time_point, std::string> cases[] = {
      {system_clock::time_point(std::chrono::seconds(1767225600)), "2026-01-01T00:00:00+00:00"},
      {system_clock::time_point(std::chrono::milliseconds(1767225600120)),
       "2026-01-01T00:00:00.120+00:00"},
      {system_clock::time_point(std::chrono::microseconds(1767225600000001)),
       "2026-01-01T00:00:00.000001+00:00"},
      {system_clock::time_point(std::chrono::nanoseconds(1767225599999999999)),
       "2025-12-31T23:59:59.999999999+00:00"},
  };
  for (const auto& [when, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(export_timestamp(when), text);
  }
}

TEST_F(ExportDocumentTest, FileTextIsSortedIndentedAndEndsWithOneLineFeed) {
  write_registry(three_accounts());
  ExportPayload payload =
      build_export_payload(codex_home(), "user-a::acct-a",
                           system_clock::time_point(std::chrono::seconds(1767225600)))
          .value();
  const std::string text = export_document_text(payload.document);
  EXPECT_EQ(text.rfind("{\n  \"auths\": {\n    \"user-a::acct-a\": {\n", 0), 0u) << text;
  EXPECT_NE(text.find("\n  \"exported_at\": \"2026-01-01T00:00:00+00:00\",\n"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 3), "\n}\n");
  EXPECT_EQ(parse_json(text).value(), payload.document);
}

}  // namespace
}  // namespace trellick::testing
