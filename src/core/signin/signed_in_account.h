#pragma once
// Storing the account a browser sign-in brought back: its credentials become
// auth.json and its snapshot, and it becomes the active account.

#include "core/model/registry_model.h"
#include "core/signin/token_exchange.h"
#include "core/state/app_state.h"
#include "core/util/json.h"
#include "core/util/result.h"

namespace trellick {

// The ChatGPT credentials of the exchanged tokens, with `tokens.account_id`
// null and `last_refresh` the current time.
Json signed_in_auth(const ExchangedTokens& tokens);

// Under the storage lock: reads the identity of the new id token, loads the
// registry with recovery, keeps the outgoing account's live auth.json in its
// snapshot, writes the new snapshot, upserts the account (a new one is saved
// listed at once), backs up and swaps in auth.json (same bytes), strips the
// managed provider blocks of config.toml, activates the account and saves
// the registry; when that save fails, auth.json and config.toml go back. Errors: those of
// with_storage_lock
// ("Account storage is not usable: ...", "Internal error: ..."), "Sign-in
// completed but the returned identity token was missing account details.",
// or the load, file, sync or save error text; the new snapshot (and the
// listing) written before a failure remain.
Result<Registry> store_signed_in_account(AppState& state, const ExchangedTokens& tokens);

}  // namespace trellick
