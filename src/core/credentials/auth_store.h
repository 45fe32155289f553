#pragma once
// Stored credentials (auth.json and the per-account auth snapshots) and the
// ChatGPT identity read from the identity token.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/fs/file_read.h"
#include "core/fs/file_swap.h"
#include "core/util/json.h"
#include "core/util/result.h"

namespace trellick {

struct AccountIdentity {
  std::string account_id;
  std::string user_id;
  std::string account_key;  // "<user id>::<account id>"
  std::optional<std::string> email;
  std::optional<std::string> plan;
};

// "<codex_home>/auth.json"
std::filesystem::path live_auth_path(const std::filesystem::path& codex_home);
// The snapshot file key: the account key itself when it is made only of
// [A-Za-z0-9._-] and is not "", "." or ".."; otherwise its unpadded base64url.
std::string account_file_key(std::string_view account_key);
// "<codex_home>/accounts/<file key>.auth.json"
std::filesystem::path account_auth_path(const std::filesystem::path& codex_home,
                                        std::string_view account_key);

// A file of the accounts directory (a snapshot) as JSON; a link there is
// refused. Any read or parse error gives nothing.
std::optional<Json> read_json_file(const std::filesystem::path& path);
// The live auth.json, following the user's link when it is one (as Codex
// does); only a regular file is read.
FileRead read_live_auth_bytes(const std::filesystem::path& codex_home);
std::optional<Json> read_live_auth(const std::filesystem::path& codex_home);
// Replaces auth.json atomically with mode 0600 (through its link's target
// when it is the user's link; a link into the accounts directory is
// replaced by the file itself).
Status write_live_auth(const std::filesystem::path& codex_home, std::string_view bytes);
// As write_live_auth, in one exchange that hands back the credentials it
// displaced (core/fs/file_swap.h): Codex may have rewritten auth.json since
// the caller last read it.
Result<FileSwap> swap_live_auth(const std::filesystem::path& codex_home, std::string_view bytes);
// Whether `live` (the parsed live auth.json) holds the credentials that
// `snapshot` holds: the same ChatGPT identity, or the same API key (another
// tool may have re-serialised the file in other bytes).
bool same_credentials_owner(const Json& live, const Json& snapshot);
// For the active account the live auth.json wins over the snapshot.
std::optional<Json> load_account_auth(const std::filesystem::path& codex_home,
                                      std::string_view account_key,
                                      std::optional<std::string_view> active_account_key);
// The payload of a JWT (signature never verified), or nothing.
std::optional<Json> decode_jwt_claims(std::string_view token);
std::optional<AccountIdentity> identity_from_auth(const Json& auth);
// True when `auth` carries the ChatGPT identity whose key is `account_key`.
bool auth_has_identity(const Json& auth, std::string_view account_key);
// True when the token names no ChatGPT identity (not a JWT, or no user or
// account id in its auth claim), or names only the parts of `account_key`:
// its user id before the "::", its account id after it.
bool token_names_only(std::string_view token, std::string_view account_key);
// auth_has_identity, and no part of the credentials names anyone else: not
// the identity token's own account id, not the access token's auth claim,
// not tokens.account_id. The identity read by identity_from_auth prefers
// tokens.account_id and never looks at the access token, so tokens of two
// sign-ins spliced together pass auth_has_identity alone.
bool auth_names_only(const Json& auth, std::string_view account_key);
// The text of tokens.<name> of a StoredAuth, when it is a string.
std::optional<std::string> auth_token(const Json& auth, std::string_view name);
// Fills a missing last_refresh of a ChatGPT StoredAuth; true when it changed.
bool ensure_last_refresh(Json& auth);
// The text of a StoredAuth the program wrote: sorted keys, two spaces, final LF.
std::string auth_to_file_text(const Json& auth);

}  // namespace trellick
