#pragma once
// Whether an imported entry may be written: its credentials must belong to
// the key it is listed under, and an entry for a local account must be the
// same kind of sign-in. A file can claim any key; these checks keep it from
// putting someone else's tokens, or a record pointing elsewhere, under an
// account the user already has (or under a key its tokens do not carry).

#include "core/model/registry_model.h"
#include "core/util/json.h"

namespace trellick {

// The key is what the local rules would make of the entry: for a ChatGPT
// entry the "<user id>::<account id>" of the identity its tokens carry; for
// an API-provider entry (a provider block, or auth_mode "provider") the
// provider key of its normalised endpoint's host and the credentials'
// trimmed API key. False when that cannot be read or recomputed (no
// identity in the tokens, no usable endpoint, no key, another auth_mode).
bool imported_identity_holds(const Account& entry, const Json& credentials);

// True when the two have the same auth_mode, an absent one read as
// "chatgpt" as everywhere else.
bool same_auth_mode(const Account& local, const Account& entry);

}  // namespace trellick
