#pragma once
// Identity rules of API-provider accounts: endpoint normalisation, the
// refusal of native Anthropic endpoints, the provider id (slug), the endpoint
// host, the account key and the key fingerprint. Pure functions; no file, no
// network, no shared state. The hashing rules sha256_hex and sha256_digest
// are those of core/util/crypto.h, included here for the rules' users.

#include <optional>
#include <string>
#include <string_view>

#include "core/util/crypto.h"
#include "core/util/json.h"
#include "core/util/result.h"

namespace trellick {

// Trims, drops trailing "/", requires a lower-case "http://" or "https://",
// drops one trailing "/responses" (any letter case) and the "/" before it,
// and checks that the rest parses as an absolute URL with a host, without
// user information ("user@", "user:pass@") and with nothing after the
// authority but a path starting with "/", a query or a fragment. The answer
// is the text as typed (case, path, query and port kept), not a
// re-serialisation. Nothing when the text is no usable endpoint.
std::optional<std::string> normalize_base_url(std::string_view text);

// True when the trimmed URL's host, lower-cased, is exactly the native
// Anthropic API host. Unparsable text or no host: false.
bool is_anthropic_native_url(std::string_view text);

// a-z 0-9 - _ stay, A-Z are lower-cased, "." and ":" become "-", every other
// character (non-ASCII included) is dropped. Nothing when the result is empty.
std::optional<std::string> provider_slug(std::string_view name);

// The parser's host (domains lower-cased, IPv6 in brackets), plus ":port"
// when the URL names a port other than its scheme's default. Nothing when the
// text does not parse, has no host, or is refused as normalize_base_url
// refuses it (user information, a path not starting with "/").
std::optional<std::string> endpoint_host(std::string_view url);

// Where an endpoint sends its requests, as one text to compare: the scheme,
// "://", endpoint_host (domains lower-cased, a default port dropped), the
// path and the query as typed. Two spellings of one endpoint ("HTTPS" aside,
// which normalize_base_url refuses) give the same text. Nothing when
// endpoint_host gives nothing.
std::optional<std::string> endpoint_identity(std::string_view url);

// endpoint_host, or the error "The stored endpoint URL has no host.".
Result<std::string> require_endpoint_host(std::string_view url);

// "provider::{host}::{sha256_hex(api_key)}"; the key is hashed as given.
std::string provider_account_key(std::string_view host, std::string_view api_key);

// "sk-" + first 5 hex digits of sha256_hex(key) + "***" + last 4 hex digits:
// 15 characters, none of them from the key itself.
std::string api_key_fingerprint(std::string_view api_key);

}  // namespace trellick
