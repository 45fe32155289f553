#include "core/providers/provider_rules.h"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "core/settings/builtin_hosts.h"
#include "core/util/crypto.h"
#include "core/util/text.h"

namespace trellick {
namespace {

// The prefix OpenAI secret keys begin with; the fingerprint borrows it so a
// fingerprint reads like a key without revealing any of it.
constexpr std::string_view kSecretKeyPrefix = "sk-";

bool ends_with_ascii_ci(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  return equals_ascii_ci(text.substr(text.size() - suffix.size()), suffix);
}

void drop_trailing_slashes(std::string& text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
}

// The decimal port, or nothing beyond the 16-bit range. The parser has
// already checked that the text holds digits only.
std::optional<unsigned long> port_number(std::string_view digits) {
  size_t first = digits.find_first_not_of('0');
  if (first == std::string_view::npos) return 0ul;
  digits.remove_prefix(first);
  if (digits.size() > 5) return std::nullopt;
  unsigned long value = 0;
  for (char c : digits) value = value * 10 + static_cast<unsigned long>(c - '0');
  if (value > 65535) return std::nullopt;
  return value;
}

// A parsed absolute URL with a non-empty host, or nothing. The host must be
// the one the HTTP client connects to: user information is refused (with it
// "https://api.test@evil.test/v1" reads as one host and sends to another),
// and so is anything after the authority but a path that starts with "/"
// (the parser takes "http://[::1]@127.0.0.1/v1" as host [::1] followed by
// the path "@127.0.0.1/v1", which the client sends to 127.0.0.1).
std::optional<boost::urls::url_view> parse_with_host(std::string_view text) {
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return std::nullopt;
  boost::urls::url_view url = *parsed;
  if (!url.has_authority() || url.has_userinfo()) return std::nullopt;
  if (url.host_type() == boost::urls::host_type::none || url.encoded_host().empty()) {
    return std::nullopt;
  }
  if (!url.encoded_path().empty() && url.encoded_path().front() != '/') return std::nullopt;
  if (url.has_port() && !port_number(url.port())) return std::nullopt;
  return url;
}

// The host as the page and the account key show it: domains lower-cased,
// IPv6 in its canonical form inside brackets.
std::string host_text(const boost::urls::url_view& url) {
  switch (url.host_type()) {
    case boost::urls::host_type::ipv6: {
      // Appended, never `"[" + text`: GCC 12 at -O3 takes a literal put in
      // front of a string for an overlapping copy (-Wrestrict).
      std::string text = "[";
      text += url.host_ipv6_address().to_string();
      text += ']';
      return text;
    }
    case boost::urls::host_type::ipv4:
      return url.host_ipv4_address().to_string();
    default:
      return to_lower_ascii(std::string_view(url.encoded_host().data(), url.encoded_host().size()));
  }
}

std::optional<unsigned long> default_port(std::string_view scheme) {
  std::string lower = to_lower_ascii(scheme);
  if (lower == "http" || lower == "ws") return 80;
  if (lower == "https" || lower == "wss") return 443;
  if (lower == "ftp") return 21;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> normalize_base_url(std::string_view text) {
  std::string url(trim_unicode(text));
  drop_trailing_slashes(url);
  if (!url.starts_with("http://") && !url.starts_with("https://")) return std::nullopt;
  constexpr std::string_view kResponsesSuffix = "/responses";
  if (ends_with_ascii_ci(url, kResponsesSuffix)) {
    url.resize(url.size() - kResponsesSuffix.size());
    drop_trailing_slashes(url);
  }
  if (!parse_with_host(url)) return std::nullopt;
  return url;
}

bool is_anthropic_native_url(std::string_view text) {
  std::string trimmed(trim_unicode(text));
  auto url = parse_with_host(trimmed);
  if (!url) return false;
  return host_text(*url) == kAnthropicApiHost;
}

std::optional<std::string> provider_slug(std::string_view name) {
  std::string slug;
  // Bytes of 0x80 and above belong to non-ASCII characters, which are dropped
  // whole, so a byte walk equals a character walk here.
  for (char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
      slug.push_back(c);
    } else if (c >= 'A' && c <= 'Z') {
      slug.push_back(to_lower_ascii(c));
    } else if (c == '.' || c == ':') {
      slug.push_back('-');
    }
  }
  if (slug.empty()) return std::nullopt;
  return slug;
}

std::optional<std::string> endpoint_host(std::string_view text) {
  auto url = parse_with_host(text);
  if (!url) return std::nullopt;
  std::string host = host_text(*url);
  if (url->has_port() && !url->port().empty()) {
    unsigned long port = port_number(url->port()).value_or(0);
    auto fallback = default_port(url->scheme());
    if (!fallback || *fallback != port) {
      host += ':';
      host += std::to_string(port);
    }
  }
  return host;
}

std::optional<std::string> endpoint_identity(std::string_view text) {
  auto url = parse_with_host(text);
  std::optional<std::string> host = endpoint_host(text);
  if (!url || !host) return std::nullopt;
  std::string identity =
      to_lower_ascii(std::string_view(url->scheme().data(), url->scheme().size()));
  identity += "://" + *host;
  identity.append(url->encoded_path().data(), url->encoded_path().size());
  if (url->has_query()) {
    identity += '?';
    identity.append(url->encoded_query().data(), url->encoded_query().size());
  }
  return identity;
}

Result<std::string> require_endpoint_host(std::string_view url) {
  auto host = endpoint_host(url);
  if (!host) return make_error("The stored endpoint URL has no host.");
  return *host;
}

std::string provider_account_key(std::string_view host, std::string_view api_key) {
  std::string key = "provider::";
  key += host;
  key += "::";
  key += sha256_hex(api_key);
  return key;
}

std::string api_key_fingerprint(std::string_view api_key) {
  std::string hex = sha256_hex(api_key);
  std::string out(kSecretKeyPrefix);
  out += hex.substr(0, 5);
  out += "***";
  out += hex.substr(hex.size() - 4);
  return out;
}

}  // namespace trellick
