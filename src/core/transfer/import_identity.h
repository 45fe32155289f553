#pragma once
// Whether an imported entry may be written: its credentials must belong to
// the key it is listed under, and an entry for a local account must be the
// same kind of sign-in pointed at the same place. A file can claim any key;
// these checks keep it from putting someone else's tokens, or a record
// pointing elsewhere, under an account the user already has (or under a key
// its tokens do not carry).

#include <optional>
#include <string_view>

#include "core/model/registry_model.h"
#include "core/util/json.h"

namespace trellick {

// Why an entry was passed over; the import's answer names it by
// skip_reason_code so that the page can say it in the user's language.
enum class SkipReason {
  kUnreadable,     // not a record, no key, or a record that does not read
  kNoCredentials,  // the document holds no credentials under its key
  kIdentity,       // the credentials do not carry (only) the key's identity
  kKind,           // a local account of this key is another kind of sign-in
  kEndpoint,       // a local provider account of this key sends elsewhere
  kApiKey,         // a local API-key account of this key holds another key
  kSnapshotName,   // the snapshot file name belongs to someone else
  kAuthWrite,      // auth.json could not take the local active account's update
};
std::string_view skip_reason_code(SkipReason reason);

// The key is what the local rules would make of the entry: for a ChatGPT
// entry the "<user id>::<account id>" of the identity its tokens carry, with
// no token naming anyone else (auth_names_only); for an API-provider entry
// (a provider block, or auth_mode "provider") the provider key of its
// normalised endpoint's host and the credentials' trimmed API key. An
// "apikey" entry (an older registry's) has a key of its own making: it needs
// a non-empty API key and no token naming any identity. False when that
// cannot be read or recomputed (no identity in the tokens, no usable
// endpoint, no key, a mode no rule knows).
bool imported_identity_holds(const Account& entry, const Json& credentials);

// For an entry whose key the local registry lists: nothing when it may
// update `local`, else why not. A ChatGPT account and an API-key account
// ("provider" or "apikey") never stand for each other; a provider endpoint
// must be the local one (scheme, host, port, path and query, compared as
// endpoint_identity gives them); an "apikey" entry must carry the API key of
// the local account's credentials (`local_credentials`, nothing when none
// are stored).
std::optional<SkipReason> listed_entry_conflict(const Account& local,
                                                const std::optional<Json>& local_credentials,
                                                const Account& entry, const Json& credentials);

// True when the two are the same kind of sign-in: ChatGPT (auth_mode
// "chatgpt" or absent) or an API key ("provider" or "apikey").
bool same_auth_mode(const Account& local, const Account& entry);

// Puts an entry that passed the checks above in the form login_api stores:
// the provider endpoint normalised (for a listed key the local account's own
// spelling, which names the same endpoint) and the API key trimmed.
void normalise_imported_entry(Account& entry, Json& credentials, const Account* local);

}  // namespace trellick
