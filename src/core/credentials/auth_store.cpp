/*
 * Locates and reads the live auth.json and each account's credential snapshot, and derives an
 * account's identity from the claims in its tokens. load_account_auth gives the active account's
 * live auth.json precedence over its snapshot. identity_from_auth builds the account key from the
 * user id, "::" and the account id. token_names_only and auth_names_only check that each token's
 * claims name no other account. ensure_last_refresh fills a missing last_refresh in chatgpt
 * credentials.
 */
#include "core/credentials/auth_store.h"

#include <array>
#include <chrono>

#include "core/fs/accounts_dir.h"
#include "core/fs/file_read.h"
#include "core/fs/private_files.h"
#include "core/settings/auth_claims.h"
#include "core/util/base64.h"
#include "core/util/text.h"
#include "core/util/time_format.h"

namespace trellick {

namespace {

// Plans are lowercased before matching, and a present plan outside this list becomes "unknown";
// for example "Team" gives "team".
constexpr std::array<std::string_view, 9> kKnownPlans = {
    "free", "go", "plus", "prolite", "pro", "team", "business", "enterprise", "edu"};

bool is_plain_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

const Json* object_member(const Json& value, std::string_view key) {
  const Json* member = json_member(value, key);
  return member != nullptr && member->is_object() ? member : nullptr;
}

std::optional<std::string> non_empty_string(const Json& value, std::string_view key) {
  auto text = json_string(value, key);
  if (!text || text->empty()) return std::nullopt;
  return text;
}

// The default organisation's id, else the first organisation's; the id may
// be the empty text.
std::optional<std::string> organisation_account_id(const Json& auth_claim) {
  const Json* orgs = json_member(auth_claim, "organizations");
  if (orgs == nullptr || !orgs->is_array() || orgs->empty()) return std::nullopt;
  const Json* chosen = nullptr;
  for (const Json& org : *orgs) {
    if (org.is_object() && json_bool(org, "is_default") == true) {
      chosen = &org;
      break;
    }
  }
  if (chosen == nullptr) chosen = &orgs->front();
  return json_string(*chosen, "id");
}

std::optional<std::string> normalised_plan(const Json& auth_claim) {
  auto plan = json_string(auth_claim, "chatgpt_plan_type");
  // An absent plan stays absent; only a present, unlisted one becomes "unknown".
  if (!plan) return std::nullopt;
  std::string lower = to_lower_unicode(*plan);
  for (std::string_view known : kKnownPlans) {
    if (lower == known) return lower;
  }
  return std::string("unknown");
}

std::optional<std::string> identity_email(const Json& claims) {
  if (!claims.is_object()) return std::nullopt;
  std::optional<std::string> email = json_string(claims, "email");
  // The top-level email wins. The profile claim's email is read only when the top level has none,
  // and the result is lowercased.
  if (!email) {
    if (const Json* profile = object_member(claims, kProfileClaimName)) {
      email = json_string(*profile, "email");
    }
  }
  if (!email) return std::nullopt;
  return to_lower_unicode(*email);
}

// The time of an access token's `iat`, when it is a representable integer.
std::optional<std::string> issued_at_text(const Json& auth) {
  auto access_token = auth_token(auth, "access_token");
  if (!access_token) return std::nullopt;
  auto claims = decode_jwt_claims(*access_token);
  if (!claims || !claims->is_object()) return std::nullopt;
  auto iat = json_int(*claims, "iat");
  if (!iat || !rfc3339_representable(*iat)) return std::nullopt;
  return rfc3339_utc(*iat, 0);
}

}  // namespace

std::filesystem::path live_auth_path(const std::filesystem::path& codex_home) {
  return codex_home / "auth.json";
}

// Keys made only of letters, digits, '-', '.' and '_' name their file as they are. An empty key,
// ".", "..", or a key with any other character, such as the ':' in an identity key, is
// base64url-encoded without padding. The file name therefore never holds a path separator and is
// never "." or "..".
std::string account_file_key(std::string_view account_key) {
  bool plain = !account_key.empty() && account_key != "." && account_key != "..";
  for (char c : account_key) plain = plain && is_plain_key_char(c);
  if (plain) return std::string(account_key);
  return base64url_encode_unpadded(account_key);
}

std::filesystem::path account_auth_path(const std::filesystem::path& codex_home,
                                        std::string_view account_key) {
  return accounts_dir(codex_home) / (account_file_key(account_key) + ".auth.json");
}

namespace {

// A file that cannot be read and one that does not parse both give nullopt; callers cannot tell
// them apart.
std::optional<Json> json_of(const FileRead& read) {
  if (read.status != ReadStatus::kOk) return std::nullopt;
  auto parsed = parse_json(read.bytes);
  if (!parsed) return std::nullopt;
  return std::move(parsed).value();
}

}  // namespace

std::optional<Json> read_json_file(const std::filesystem::path& path) {
  return json_of(read_file(path));
}

FileRead read_live_auth_bytes(const std::filesystem::path& codex_home) {
  return read_user_file(live_auth_path(codex_home));
}

std::optional<Json> read_live_auth(const std::filesystem::path& codex_home) {
  return json_of(read_live_auth_bytes(codex_home));
}

Status write_live_auth(const std::filesystem::path& codex_home, std::string_view bytes) {
  return write_user_file(live_auth_path(codex_home), bytes, 0600, accounts_dir(codex_home));
}

Result<FileSwap> swap_live_auth(const std::filesystem::path& codex_home, std::string_view bytes) {
  return FileSwap::swap_in(live_auth_path(codex_home), bytes, 0600, accounts_dir(codex_home));
}

// Snapshots with a token identity match on that identity's account key. Others match on
// OPENAI_API_KEY, where a missing or empty snapshot key never matches.
bool same_credentials_owner(const Json& live, const Json& snapshot) {
  if (const std::optional<AccountIdentity> identity = identity_from_auth(snapshot)) {
    return auth_has_identity(live, identity->account_key);
  }
  const std::optional<std::string> key = json_string(snapshot, "OPENAI_API_KEY");
  return key && !key->empty() && json_string(live, "OPENAI_API_KEY") == key;
}

std::optional<Json> load_account_auth(const std::filesystem::path& codex_home,
                                      std::string_view account_key,
                                      std::optional<std::string_view> active_account_key) {
  // The live file is tried only for the active account, and an unreadable or unparsable one falls
  // back to the snapshot.
  if (active_account_key && *active_account_key == account_key) {
    if (auto live = read_live_auth(codex_home)) return live;
  }
  return read_json_file(account_auth_path(codex_home, account_key));
}

std::optional<Json> decode_jwt_claims(std::string_view token) {
  // Takes the second dot-separated segment: "h.p.s" decodes "p", and a token with one dot decodes
  // everything after it. A token without a dot has no claims. Unpadded base64url is tried before
  // padded.
  size_t first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view payload = token.substr(first + 1);
  size_t second = payload.find('.');
  if (second != std::string_view::npos) payload = payload.substr(0, second);
  auto bytes = base64url_decode_unpadded(payload);
  if (!bytes) bytes = base64url_decode_padded(payload);
  if (!bytes) return std::nullopt;
  auto parsed = parse_json(*bytes);
  if (!parsed) return std::nullopt;
  return std::move(parsed).value();
}

std::optional<AccountIdentity> identity_from_auth(const Json& auth) {
  const Json* tokens = json_member(auth, "tokens");
  if (tokens == nullptr) return std::nullopt;
  auto id_token = json_string(*tokens, "id_token");
  if (!id_token) return std::nullopt;
  auto claims = decode_jwt_claims(*id_token);
  if (!claims) return std::nullopt;
  const Json* auth_claim = object_member(*claims, kAuthClaimName);

  // tokens.account_id wins. Otherwise the auth claim's chatgpt_account_id is used, then an
  // organisation id.
  std::optional<std::string> account_id = non_empty_string(*tokens, "account_id");
  if (!account_id) {
    if (auth_claim == nullptr) return std::nullopt;
    account_id = non_empty_string(*auth_claim, "chatgpt_account_id");
    if (!account_id) account_id = organisation_account_id(*auth_claim);
    if (!account_id) return std::nullopt;
  }
  // The auth claim is required even when the tokens carried the account id, because the user id
  // comes only from it.
  if (auth_claim == nullptr) return std::nullopt;

  // A present chatgpt_user_id decides, even when it is unusable.
  const Json* user = json_member(*auth_claim, "chatgpt_user_id");
  // user_id is read only when chatgpt_user_id is absent altogether. A chatgpt_user_id that is
  // empty or not a string refuses the identity without trying user_id.
  if (user == nullptr) user = json_member(*auth_claim, "user_id");
  if (user == nullptr || !user->is_string() || user->get_ref<const std::string&>().empty()) {
    return std::nullopt;
  }

  AccountIdentity identity;
  identity.account_id = std::move(*account_id);
  identity.user_id = user->get<std::string>();
  // For example, user id "u1" and account id "a1" give the key "u1::a1".
  identity.account_key = identity.user_id + "::" + identity.account_id;
  identity.email = identity_email(*claims);
  identity.plan = normalised_plan(*auth_claim);
  return identity;
}

std::optional<std::string> auth_token(const Json& auth, std::string_view name) {
  const Json* tokens = json_member(auth, "tokens");
  return tokens ? json_string(*tokens, name) : std::nullopt;
}

bool auth_has_identity(const Json& auth, std::string_view account_key) {
  const std::optional<AccountIdentity> identity = identity_from_auth(auth);
  return identity && identity->account_key == account_key;
}

bool token_names_only(std::string_view token, std::string_view account_key) {
  const std::optional<Json> claims = decode_jwt_claims(token);
  const Json* auth_claim = claims ? object_member(*claims, kAuthClaimName) : nullptr;
  // A token without readable claims, or without the auth claim, names nobody, so it passes.
  if (auth_claim == nullptr) return true;
  // The same precedence as identity_from_auth: a present chatgpt_user_id
  // decides.
  const Json* user = json_member(*auth_claim, "chatgpt_user_id");
  if (user == nullptr) user = json_member(*auth_claim, "user_id");
  const std::optional<std::string> account = non_empty_string(*auth_claim, "chatgpt_account_id");
  // With a usable user id, the key must start with "<user>::", and a present account id must be
  // exactly the rest. For key "u1::a1", user "u2" or account "a2" fails.
  if (user != nullptr && user->is_string() && !user->get_ref<const std::string&>().empty()) {
    const std::string prefix = user->get<std::string>() + "::";
    if (!account_key.starts_with(prefix)) return false;
    if (account) return account_key.substr(prefix.size()) == *account;
  }
  // Without a usable user id only the account id is checked, as the key's ending after "::"; a
  // token with no account id passes.
  return !account || account_key.ends_with("::" + *account);
}

bool auth_names_only(const Json& auth, std::string_view account_key) {
  // The credentials must first carry this identity. Then each token present, id and access, must
  // name no other account, and an absent token is skipped.
  if (!auth_has_identity(auth, account_key)) return false;
  for (const char* name : {"id_token", "access_token"}) {
    const std::optional<std::string> token = auth_token(auth, name);
    if (token && !token_names_only(*token, account_key)) return false;
  }
  return true;
}

bool ensure_last_refresh(Json& auth) {
  // Only chatgpt credentials without a non-blank last_refresh change, and the result says whether
  // auth was modified.
  if (!auth.is_object() || json_string(auth, "auth_mode") != "chatgpt") return false;
  if (auto last = json_string(auth, "last_refresh"); last && !trim_unicode(*last).empty()) {
    return false;
  }
  std::optional<std::string> when = issued_at_text(auth);
  // The access token's issue time is preferred, with the current time used when it is missing or
  // unrepresentable.
  auth["last_refresh"] = when ? *when : now_rfc3339_utc();
  return true;
}

std::string auth_to_file_text(const Json& auth) {
  return dump_file_text(auth);
}

}  // namespace trellick
