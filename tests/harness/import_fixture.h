#pragma once
// What the import tests through the built harness share: a loopback share
// service, export documents, and a Codex home with a ChatGPT account and a
// provider account whose files a test can compare before and after.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/commands/commands_fixture.h"
#include "core/credentials/auth_store.h"
#include "core/model/registry_model.h"
#include "core/providers/provider_rules.h"
#include "core/registry/registry_store.h"
#include "harness/harness_process.h"
#include "support/mock_http_server.h"
#include "support/temp_home.h"

namespace trellick::testing {

inline constexpr char kShareId[] = "2f8c6b1e-4d3a-4b7c-9e21-5a6f7d8c9b0a";

inline Json answer_of(const HttpResult& result) {
  Result<Json> parsed = parse_json(result.body);
  return parsed ? parsed.value() : Json();
}

// The share service: answers the upload and the download as told.
class ShareService {
 public:
  ShareService()
      : server_([this](const MockRequest& request) {
          std::lock_guard<std::mutex> hold(mutex_);
          if (request.method == "POST" && request.path == "/v1/shares") return upload_;
          if (request.path == std::string("/v1/shares/") + kShareId + "/export") return download_;
          return MockResponse::text(404, "no route");
        }) {}
  std::string url() const { return server_.url(); }
  void answer_upload(MockResponse response) {
    std::lock_guard<std::mutex> hold(mutex_);
    upload_ = std::move(response);
  }
  void answer_download(MockResponse response) {
    std::lock_guard<std::mutex> hold(mutex_);
    download_ = std::move(response);
  }

 private:
  std::mutex mutex_;
  MockResponse upload_ = MockResponse::text(500, "unset");
  MockResponse download_ = MockResponse::text(500, "unset");
  MockHttpServer server_;
};

inline Json export_document(Json accounts, Json auths) {
  return Json{{"type", "trellick-accounts"},
              {"version", 1},
              {"exported_at", "2026-01-01T00:00:00+00:00"},
              {"registry", {{"accounts", std::move(accounts)}}},
              {"auths", std::move(auths)}};
}

// The record as the sign-in makes it: nothing left for a start to adopt.
inline Account signed_in_record(const std::string& user, const std::string& account) {
  Account record = chatgpt_record(user, account);
  record.plan = "plus";  // what the tokens of chatgpt_auth say
  return record;
}

inline Account provider_record(const std::string& key, const std::string& base_url,
                               std::optional<std::string> mode = "provider") {
  Account record;
  record.account_key = key;
  record.auth_mode = std::move(mode);
  record.email = "api.example.org";
  record.created_at = 1700000000;
  record.provider = Provider{"example", base_url, "gpt-5.6-sol", std::string("medium"), {}};
  return record;
}

// A Codex home with the ChatGPT account A active (auth.json its snapshot), a
// provider account P, and the user's own config.toml.
struct LocalAccounts {
  const std::string active_key = "user-a::acct-a";
  const std::string provider_key = provider_account_key("api.example.org", "sk-local");

  explicit LocalAccounts(const TempHome& home,
                         std::optional<std::string> provider_mode = "provider")
      : home_(home) {
    Registry registry;
    registry.accounts.push_back(signed_in_record("user-a", "acct-a"));
    registry.accounts.push_back(
        provider_record(provider_key, "https://api.example.org/v1", std::move(provider_mode)));
    registry.active_account_key = active_key;
    EXPECT_TRUE(save_registry(home.path(), registry).ok());
    write_bytes(account_auth_path(home.path(), active_key),
                auth_to_file_text(chatgpt_auth("user-a", "acct-a")));
    write_bytes(account_auth_path(home.path(), provider_key),
                auth_to_file_text(Json{{"OPENAI_API_KEY", "sk-local"}}));
    write_bytes(home.auth(), read_bytes(account_auth_path(home.path(), active_key)));
    write_bytes(home.config(), "model = \"o3\"\n\n[profiles.deep]\nmodel = \"o4\"\n");
  }

  // Every file of the home but the registry and its backup copies (an
  // import that adds an account changes it), and the two local records.
  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.path())) {
      const std::string name = entry.path().filename().string();
      if (!entry.is_regular_file() || name == "registry.json" ||
          is_backup_copy_name(name, "registry.json")) {
        continue;
      }
      out[std::filesystem::relative(entry.path(), home_.path()).string()] =
          read_bytes(entry.path());
    }
    return out;
  }
  std::vector<Json> local_records() const {
    std::vector<Json> out;
    Result<Registry> registry = load_registry(home_.path());
    EXPECT_TRUE(registry.ok());
    for (const Account& account : registry->accounts) {
      if (account.account_key == active_key || account.account_key == provider_key) {
        out.push_back(account_to_value(account));
      }
    }
    return out;
  }

 private:
  const TempHome& home_;
};

}  // namespace trellick::testing
