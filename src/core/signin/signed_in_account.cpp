/*
 * Turns exchanged tokens into a stored, active account. store_signed_in_account runs store_locked
 * under with_storage_lock and hands back the registry it built. store_locked derives the identity
 * from the new auth JSON, writes the snapshot and lists the account before install_credentials
 * makes it live, then activates the account and saves the registry, undoing the live change if
 * that save fails. config.toml is remembered in a FileRollback that is committed only after
 * everything succeeded.
 */
#include "core/signin/signed_in_account.h"

#include <optional>

#include "core/codex_config/config_sync.h"
#include "core/credentials/auth_store.h"
#include "core/fs/accounts_dir.h"
#include "core/fs/backups.h"
#include "core/fs/file_rollback.h"
#include "core/fs/private_files.h"
#include "core/registry/accounts.h"
#include "core/registry/registry_store.h"
#include "core/util/time_format.h"

namespace trellick {
namespace {

Result<Registry> store_locked(const std::filesystem::path& codex_home,
                              const ExchangedTokens& tokens) {
  Json auth = signed_in_auth(tokens);
  const std::optional<AccountIdentity> identity = identity_from_auth(auth);
  if (!identity) {
    return make_error(
        "Sign-in completed but the returned identity token was missing account details.");
  }
  // account_id is filled in before the text is taken, so the snapshot written below and
  // `incoming.bytes` hold the same bytes.
  auth["tokens"]["account_id"] = identity->account_id;
  const std::string bytes = auth_to_file_text(auth);

  Result<LoadedRegistry> loaded = load_registry_with_recovery(codex_home);
  if (!loaded) return std::move(loaded).take_error();
  Registry registry = std::move(loaded).value().registry;
  // The accounts directory must exist before any snapshot is written into it.
  if (Status made = ensure_accounts_dir(codex_home); !made) return std::move(made).take_error();

  IncomingCredentials incoming;
  incoming.account_key = identity->account_key;
  incoming.bytes = bytes;
  // The outgoing account's live auth.json goes into its own snapshot before it is replaced;
  // `incoming.seen` receives what was found there.
  if (Status kept =
          keep_live_credentials(codex_home, registry, identity->account_key, &incoming.seen);
      !kept) {
    return std::move(kept).take_error();
  }
  // The new tokens are kept in their snapshot and the account is listed
  // before they go live: a failure at any later step (a full disk) leaves
  // them stored, and auth.json, config.toml and the registry agreeing.
  if (Status written =
          write_private_file(account_auth_path(codex_home, identity->account_key), bytes);
      !written) {
    return std::move(written).take_error();
  }
  Account account = new_account(identity->account_key, "chatgpt", std::nullopt);
  account.chatgpt_account_id = identity->account_id;
  account.chatgpt_user_id = identity->user_id;
  account.email = identity->email.value_or("");
  account.plan = identity->plan;
  // Checked before the upsert, after which the key would always be found.
  const bool is_new = !find_account_index(registry.accounts, identity->account_key).has_value();
  upsert_account(registry, std::move(account));
  // A new account is saved listed at once so its snapshot is never unlisted; an existing one is
  // already listed and its changes wait for the final save.
  if (is_new) {
    if (Status listed = save_registry(codex_home, registry); !listed) {
      return std::move(listed).take_error();
    }
  }

  // The config path is remembered before install_credentials may rewrite it and marked written
  // afterwards.
  FileRollback config;
  config.remember(codex_config_path(codex_home), FileRollback::Kind::kUser);
  LiveAuthChange change;
  if (Status installed = install_credentials(codex_home, registry, incoming, std::nullopt,
                                             /*back_up_auth=*/true, &change);
      !installed) {
    return std::move(installed).take_error();
  }
  config.wrote(codex_config_path(codex_home));
  set_active_account(registry, identity->account_key, false);

  // A new account goes through save_registry_after_staging, an existing one through save_registry.
  Status saved = is_new ? save_registry_after_staging(codex_home, registry)
                        : save_registry(codex_home, registry);
  if (!saved) {
    (void)change.undo();
    return std::move(saved).take_error();
  }
  // Reached only after every step succeeded.
  config.commit();
  return registry;
}

}  // namespace

// account_id is null here; store_locked fills it from the identity token.
Json signed_in_auth(const ExchangedTokens& tokens) {
  return Json{{"auth_mode", "chatgpt"},
              {"OPENAI_API_KEY", nullptr},
              {"tokens",
               {{"id_token", tokens.id_token},
                {"access_token", tokens.access_token},
                {"refresh_token", tokens.refresh_token},
                {"account_id", nullptr}}},
              {"last_refresh", now_rfc3339_utc()}};
}

Result<Registry> store_signed_in_account(AppState& state, const ExchangedTokens& tokens) {
  std::optional<Registry> stored;
  // `stored` is set only when the lambda succeeds, so it holds a value whenever `done` is ok
  // below.
  Status done = with_storage_lock(state, [&]() -> Status {
    Result<Registry> registry = store_locked(state.codex_home, tokens);
    if (!registry) return std::move(registry).take_error();
    stored = std::move(registry).value();
    return ok_status();
  });
  if (!done) return std::move(done).take_error();
  return std::move(*stored);
}

}  // namespace trellick
