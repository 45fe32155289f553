// The two endpoint tests. Both run as tasks, take no lock, write no file and
// answer the probe's result unchanged; test_provider_account answers a plain
// failure when it stops before probing.
#include "core/answers/answers.h"
#include "core/commands/command_handlers.h"
#include "core/credentials/auth_store.h"
#include "core/model/registry_model.h"
#include "core/probe/responses_probe.h"
#include "core/providers/provider_options.h"
#include "core/registry/accounts.h"
#include "core/registry/registry_store.h"
#include "core/settings/builtin_hosts.h"
#include "core/util/text.h"

namespace trellick {

namespace {

constexpr const char* kKeyMissing = "The stored API key is missing. Enter a replacement API key.";

// The replacement key when one was typed, else the stored one (for the active
// account the live auth.json first). Credentials that cannot be read count as
// no key: their own error would mean nothing to the user here.
std::string probe_key(const std::filesystem::path& home, const Registry& registry,
                      const std::string& account_key, const std::optional<std::string>& typed) {
  if (typed) {
    std::string key = trim_unicode(*typed);
    if (!key.empty()) return key;
  }
  std::optional<std::string_view> active;
  if (registry.active_account_key) active = *registry.active_account_key;
  const std::optional<Json> stored = load_account_auth(home, account_key, active);
  if (!stored) return std::string();
  const std::optional<std::string> key = json_string(*stored, "OPENAI_API_KEY");
  return key ? trim_unicode(*key) : std::string();
}

}  // namespace

Json cmd_test_api_endpoint(AppState& state, const std::optional<Json>& opts) {
  auto read = read_test_api_options(opts ? &*opts : nullptr);
  if (!read) return error_response(read.error());
  TestApiOptions options = read.value().value_or(TestApiOptions{});
  return probe_result_to_value(probe_responses_endpoint(*state.http_client, std::move(options),
                                                        state.settings.probe_timeout));
}

Json cmd_test_provider_account(AppState& state, const std::string& account_key,
                               const std::optional<Json>& opts) {
  auto read = read_update_provider_options(opts ? &*opts : nullptr);
  if (!read) return error_response(read.error());
  const std::optional<UpdateProviderOptions>& options = read.value();

  // No recovery and no adoption of auth.json: a test must not write.
  Result<Registry> registry = load_registry(state.codex_home);
  if (!registry) return error_response(registry.error());
  const std::optional<size_t> index = find_account_index(registry->accounts, account_key);
  if (!index || registry->accounts[*index].auth_mode != std::optional<std::string>("provider") ||
      !registry->accounts[*index].provider) {
    return error_response("API provider account not found.");
  }
  const Provider& provider = *registry->accounts[*index].provider;

  const std::string key = probe_key(state.codex_home, *registry, account_key,
                                    options ? options->api_key : std::nullopt);
  if (key.empty()) return error_response(kKeyMissing);

  // A replacement model that is empty probes the default, as an update
  // would store it; without one the stored model goes as it is.
  std::string model = provider.model;
  if (options && options->model) {
    model = trim_unicode(*options->model);
    if (model.empty()) model = kDefaultProviderModel;
  }
  return probe_result_to_value(
      probe_responses_endpoint(*state.http_client, TestApiOptions{provider.base_url, key, model},
                               state.settings.probe_timeout));
}

}  // namespace trellick
