/*
 * Adds and updates API provider accounts, with the public commands taking the storage lock around
 * the work. Both paths validate the input, write the account's credential snapshot, record the
 * account in the registry, make the change live when the account is or becomes active, and save
 * the registry again. A FileRollback remembers the registry, the snapshot and config.toml before
 * anything is written. rollback.commit() is reached only when every step succeeded, so each
 * earlier return leaves it uncommitted.
 */
#include "core/answers/answers.h"
#include "core/codex_config/config_sync.h"
#include "core/commands/command_handlers.h"
#include "core/credentials/auth_store.h"
#include "core/fs/accounts_dir.h"
#include "core/fs/backups.h"
#include "core/fs/file_rollback.h"
#include "core/fs/private_files.h"
#include "core/providers/model_family.h"
#include "core/providers/provider_options.h"
#include "core/providers/provider_rules.h"
#include "core/registry/accounts.h"
#include "core/registry/registry_store.h"
#include "core/settings/builtin_hosts.h"
#include "core/state/storage_lock.h"
#include "core/util/text.h"

namespace trellick {

namespace {

// Only these two kinds refuse a blank model. Any other kind, including an empty one, falls back to
// kDefaultProviderModel in login_api_locked.
bool kind_requires_model(const std::string& kind) {
  return kind == "claude-responses" || kind == "custom-responses";
}

// Starts from the loaded credentials when they are a JSON object, so their other fields survive,
// and sets only OPENAI_API_KEY. A missing or non-object value starts from an empty object.
std::string provider_credentials_text(const std::optional<Json>& loaded, const std::string& key) {
  Json auth = loaded && loaded->is_object() ? *loaded : Json::object();
  auth["OPENAI_API_KEY"] = key;
  return auth_to_file_text(auth);
}

// The files an add or an update may write, remembered so that a refused
// change leaves them as they were. auth.json is not among them: Codex may
// have refreshed it since, and those tokens are in the owner's snapshot by
// now; the activation's own swap puts back what it displaced
// (LiveAuthChange).
void remember_change_files(FileRollback& rollback, const std::filesystem::path& home,
                           const std::filesystem::path& snapshot) {
  rollback.remember(registry_path(home), FileRollback::Kind::kOwn);
  rollback.remember(snapshot, FileRollback::Kind::kOwn);
  rollback.remember(codex_config_path(home), FileRollback::Kind::kUser);
}

// After an activation that went through: config.toml holds the change's own
// bytes now (a failed one put it back itself).
void note_activation(FileRollback& rollback, const std::filesystem::path& home) {
  rollback.wrote(codex_config_path(home));
}

// Runs with the storage lock held. Validation comes first and returns before any file is touched.
// The snapshot is written before the registry is loaded, so once the registry lists the account
// its snapshot already exists.
Answer login_api_locked(AppState& state, const AddProviderOptions& opts) {
  const std::filesystem::path& home = state.codex_home;
  std::optional<std::string> base_url = normalize_base_url(opts.base_url);
  if (!base_url)
    return error_response(std::string("Enter a full endpoint URL such as ") + kExampleEndpointUrl);
  if (is_anthropic_native_url(*base_url)) {
    return error_response(
        "Native Anthropic Messages endpoints are not supported by Codex. Use a "
        "Responses-compatible Claude gateway endpoint.");
  }
  const std::string api_key = trim_unicode(opts.api_key);
  std::optional<std::string> host = endpoint_host(*base_url);
  if (!host) return error_response("The endpoint URL has no host.");
  const std::string name = trim_unicode(opts.name);
  std::optional<std::string> id = provider_slug(name.empty() ? *host : name);
  if (!id) return error_response("The provider name contains no usable characters.");

  // reasoning_effort has two layers. An absent outer value means the caller said nothing and earns
  // kDefaultReasoningEffort. A present one whose inner text is missing or trims to empty leaves no
  // effort. A custom model family never keeps an effort, even a typed one.
  std::optional<std::string> effort;
  const bool effort_absent = !opts.reasoning_effort.has_value();
  if (!effort_absent && opts.reasoning_effort->has_value()) {
    std::string trimmed = trim_unicode(**opts.reasoning_effort);
    if (!trimmed.empty()) effort = std::move(trimmed);
  }
  std::string model = trim_unicode(opts.model);
  if (model.empty()) {
    if (kind_requires_model(opts.provider_kind)) {
      return error_response("Model is required for Claude and custom Responses providers.");
    }
    model = kDefaultProviderModel;
  }

  Provider provider;
  provider.id = *id;
  provider.base_url = *base_url;
  provider.model = model;
  provider.model_reasoning_effort = effort;
  const bool custom_family = is_custom_model_family(provider);
  if (effort_absent && !custom_family) provider.model_reasoning_effort = kDefaultReasoningEffort;
  if (custom_family) provider.model_reasoning_effort.reset();

  // The key depends only on the host and the API key. Adding the same host with the same key again
  // finds the existing account and upserts over it instead of adding a second.
  const std::string account_key = provider_account_key(*host, api_key);
  const std::filesystem::path snapshot = account_auth_path(home, account_key);
  if (Status dir = ensure_accounts_dir(home); !dir) return error_response(dir.error());
  FileRollback rollback;
  remember_change_files(rollback, home, snapshot);
  Status written = write_private_file(snapshot, provider_credentials_text(std::nullopt, api_key));
  if (!written) return error_response(written.error());

  Result<LoadedRegistry> loaded = load_registry_with_recovery(home);
  if (!loaded) return error_response(loaded.error());
  Registry& registry = loaded->registry;
  Account account = new_account(account_key, "provider", provider);
  account.email = *host;
  account.alias = name;
  account.account_name = api_key_fingerprint(api_key);
  // Checked before upsert_account, which would make the key present either way.
  const bool is_new = !find_account_index(registry.accounts, account_key).has_value();
  upsert_account(registry, std::move(account));
  if (is_new) {
    // Listed before its key goes live: a crash after auth.json is written
    // then finds the account whose key auth.json holds, and start-up adopts it.
    Status listed = save_registry(home, registry);
    if (!listed) return error_response(listed.error());
  }
  LiveAuthChange change;
  // change records what the live swap displaced, so a later failure can put auth.json back through
  // change.undo().
  Status activated = activate_account(home, registry, account_key, &change);
  if (!activated) return error_response(activated.error());
  note_activation(rollback, home);
  // A new account was already saved once above, so its second save goes through
  // save_registry_after_staging. An existing account is saved here for the first time.
  Status saved =
      is_new ? save_registry_after_staging(home, registry) : save_registry(home, registry);
  if (!saved) {
    (void)change.undo();
    return error_response(saved.error());
  }
  rollback.commit();
  return registry_ok_response(registry);
}

// Runs with the storage lock held. The account keeps its key unless a non-blank API key was typed.
// Then the key is derived again from the stored endpoint host and the new API key, and the
// account, its snapshot and the active and previous markers move to it.
Answer update_locked(AppState& state, const std::string& old_key,
                     const UpdateProviderOptions& opts) {
  const std::filesystem::path& home = state.codex_home;
  Result<LoadedRegistry> loaded = load_registry_with_recovery(home);
  if (!loaded) return error_response(loaded.error());
  Registry& registry = loaded->registry;
  std::optional<size_t> index = find_account_index(registry.accounts, old_key);
  if (!index || registry.accounts[*index].auth_mode != std::optional<std::string>("provider") ||
      !registry.accounts[*index].provider) {
    return error_response("API provider account not found.");
  }

  std::optional<std::string_view> active;
  if (registry.active_account_key) active = *registry.active_account_key;
  // For the active account this reads the live auth.json first, so the key in use wins over the
  // snapshot's.
  const std::optional<Json> stored = load_account_auth(home, old_key, active);

  std::string api_key;
  bool replaced = false;
  // A typed key that trims to empty counts as no replacement, and the stored key is used instead.
  if (opts.api_key && !trim_unicode(*opts.api_key).empty()) {
    api_key = trim_unicode(*opts.api_key);
    replaced = true;
  } else if (stored) {
    std::optional<std::string> existing = json_string(*stored, "OPENAI_API_KEY");
    if (existing) api_key = trim_unicode(*existing);
  }
  if (api_key.empty()) {
    return error_response("The stored API key is missing. Enter a replacement API key.");
  }

  std::string new_key = old_key;
  if (replaced) {
    Result<std::string> host = require_endpoint_host(registry.accounts[*index].provider->base_url);
    if (!host) return error_response(host.error());
    new_key = provider_account_key(host.value(), api_key);
  }
  // The account's own index is skipped, so an unchanged key never collides with itself.
  for (size_t i = 0; i < registry.accounts.size(); ++i) {
    if (i != *index && registry.accounts[i].account_key == new_key) {
      return error_response("Another API provider account already uses this endpoint and API key.");
    }
  }

  // A copy: the registry keeps the old entry until apply_change runs, which the double listing
  // below relies on.
  Account changed = registry.accounts[*index];
  changed.account_key = new_key;
  if (replaced) changed.account_name = api_key_fingerprint(api_key);
  // A replacement model that trims to empty stores kDefaultProviderModel. A new model of the
  // custom family drops the effort, and any other model keeps the stored effort.
  if (opts.model) {
    std::string model = trim_unicode(*opts.model);
    changed.provider->model = model.empty() ? std::string(kDefaultProviderModel) : model;
    if (is_custom_model_family(*changed.provider)) changed.provider->model_reasoning_effort.reset();
  }
  // Copied now because apply_change moves changed out, after which its provider could not be read.
  const std::optional<Provider> provider = changed.provider;
  const bool was_active = registry.active_account_key == old_key;
  const bool moved = new_key != old_key;
  // Moves changed into the registry and renames the active and previous markers. It must run at
  // most once, since changed is moved-from afterwards.
  auto apply_change = [&] {
    registry.accounts[*index] = std::move(changed);
    if (was_active) registry.active_account_key = new_key;
    if (registry.previous_active_account_key == old_key) {
      registry.previous_active_account_key = new_key;
    }
  };

  // Built from the stored credentials, so their other fields carry over with only the API key
  // replaced.
  const std::string text = provider_credentials_text(stored, api_key);
  const std::filesystem::path snapshot = account_auth_path(home, new_key);
  if (Status dir = ensure_accounts_dir(home); !dir) return error_response(dir.error());
  FileRollback rollback;
  remember_change_files(rollback, home, snapshot);
  Status written = write_private_file(snapshot, text);
  if (!written) return error_response(written.error());
  // The registry names the owner of a key before auth.json holds it, so a
  // crash in between leaves an account for whatever key auth.json holds
  // (start-up makes it active). A key that moves is listed twice meanwhile:
  // at the old key, still active, and at the new one.
  if (was_active && moved) {
    // push_back copies changed, so it stays whole for apply_change later. The pop returns the
    // in-memory list to one entry per account after the save.
    registry.accounts.push_back(changed);
    if (Status saved = save_registry(home, registry); !saved) return error_response(saved.error());
    registry.accounts.pop_back();
  } else {
    apply_change();
    if (Status saved = save_registry(home, registry); !saved) return error_response(saved.error());
  }
  // Only an active account's credentials go live. An inactive one is finished once its snapshot
  // and registry are saved.
  if (was_active) {
    IncomingCredentials incoming;
    incoming.account_key = new_key;
    incoming.bytes = text;
    LiveAuthChange change;
    Status installed =
        install_credentials(home, registry, incoming, provider, /*back_up_auth=*/true, &change);
    if (!installed) return error_response(installed.error());
    note_activation(rollback, home);
    // Only now does the old entry give way. The registry is saved with the moved account after
    // auth.json holds the new key, and a failed save undoes the live install.
    if (moved) {
      apply_change();
      Status saved = save_registry_after_staging(home, registry);
      if (!saved) {
        (void)change.undo();
        return error_response(saved.error());
      }
    }
  }
  rollback.commit();
  // Runs after commit and its status is ignored, so a snapshot that stays behind never turns the
  // update into a failure.
  if (new_key != old_key) {
    // The record has moved; a stale snapshot that will not go is harmless.
    (void)remove_file_if_exists(account_auth_path(home, old_key));
  }
  return registry_ok_response(registry);
}

}  // namespace

// A blank endpoint URL or API key is refused before the lock is taken, so login_api_locked can
// assume both are present.
Answer cmd_login_api(AppState& state, const std::optional<Json>& opts) {
  auto read = read_add_provider_options(opts ? &*opts : nullptr);
  if (!read) return error_response(read.error());
  const std::optional<AddProviderOptions>& options = read.value();
  if (!options || trim_unicode(options->base_url).empty() ||
      trim_unicode(options->api_key).empty()) {
    return error_response("Endpoint URL and API key are required.");
  }
  return with_storage_lock(state, [&] { return login_api_locked(state, *options); });
}

Answer cmd_update_provider_account(AppState& state, const std::string& account_key,
                                   const std::optional<Json>& opts) {
  auto read = read_update_provider_options(opts ? &*opts : nullptr);
  if (!read) return error_response(read.error());
  const std::optional<UpdateProviderOptions>& options = read.value();
  if (!options) return error_response("API provider update options are required.");
  return with_storage_lock(state, [&] { return update_locked(state, account_key, *options); });
}

}  // namespace trellick
