/*
 * Builds and reads URLs and form-encoded text. Form encoding escapes everything except letters,
 * digits and *-._, with space written as '+'. Decoding turns escapes back into bytes and then
 * repairs the result to valid UTF-8 through sanitize_utf8. parse accepts only absolute URLs that
 * Boost.URL parses and whose path, after an authority, starts with '/'. parse_url_parts first
 * escapes bytes the way a browser would, then parses, then resolves dot segments in the path.
 * append_query_pairs keeps the existing encoded query and appends new pairs after '&'.
 */
#include "core/http/url_query.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <vector>

#include "core/http/charset.h"

namespace trellick {
namespace {

bool is_form_safe(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
         c == '-' || c == '.' || c == '_';
}

// For example, "a b&c" is written as "a+b%26c"; '~' and non-ASCII bytes are escaped byte by byte.
void append_encoded(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    if (is_form_safe(c)) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// With plus_is_space, "%41+b" becomes "A b". Escapes that are not two hex digits, such as "%zz" or
// a trailing "%4", are copied literally.
std::string decode_escapes(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Sanitising after unescaping turns decoded bytes such as %FF into U+FFFD.
std::string decode_component(std::string_view text) {
  return sanitize_utf8(decode_escapes(text, true));
}

// True when the text starts with "scheme:" (RFC 3986 scheme characters).
bool has_scheme(std::string_view url) {
  // For example, "mailto:x" and "a1:" qualify, while "/path" and "host" do not; a character
  // outside the scheme set before the first ':' fails the check.
  if (url.empty()) return false;
  const auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (!alpha(url[0])) return false;
  for (size_t i = 1; i < url.size(); ++i) {
    const char c = url[i];
    if (c == ':') return true;
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

Result<boost::urls::url> parse(std::string_view text) {
  if (!has_scheme(text)) return make_error("relative URL without a base");
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return make_error("invalid URL: " + parsed.error().message());
  // After an authority the path is empty or starts with "/"; what runs on
  // from the port ("host:1455x") is a bad port to a browser.
  const std::string_view path = parsed->encoded_path();
  if (parsed->has_authority() && !path.empty() && path.front() != '/') {
    return make_error("invalid URL: invalid port number");
  }
  // The parsed view is copied into an owning url.
  return boost::urls::url(*parsed);
}

bool is_hex(char c) {
  return hex_value(c) >= 0;
}

// RFC 3986 allows these outside percent escapes in a URL (reserved and
// unreserved characters); anything else a browser encodes before parsing.
bool is_url_char(unsigned char c) {
  // '%' is missing from this list; encode_like_a_browser keeps it only when it starts a valid
  // escape.
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~:/?#@!$&'()*+,;=").find(static_cast<char>(c)) !=
         std::string_view::npos;
}

// Existing %XX escapes are kept, while a lone '%' becomes "%25". For example, "a b%zz" becomes
// "a%20b%25zz", and "é" (C3 A9) becomes "%C3%A9".
std::string encode_like_a_browser(std::string_view url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(url.size());
  bool in_fragment = false;
  for (size_t i = 0; i < url.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(url[i]);
    const bool escape = c == '%' && i + 2 < url.size() && is_hex(url[i + 1]) && is_hex(url[i + 2]);
    // A second "#" would start no new part: it is text of the fragment.
    const bool keep = escape || (is_url_char(c) && !(c == '#' && in_fragment));
    // The flag is set after `keep` is decided, so the first '#' is kept and only later ones are
    // escaped.
    if (c == '#') in_fragment = true;
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

bool is_single_dot(std::string_view segment) {
  return segment == "." || segment == "%2e" || segment == "%2E";
}

// The length limit of 2 to 6 is a quick filter; the forms are then compared in lower case, so
// "%2E%2E" also counts as a double dot.
bool is_double_dot(std::string_view segment) {
  if (segment.size() < 2 || segment.size() > 6) return false;
  std::string lower;
  for (char c : segment) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
  return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

}  // namespace

// Every pair is written as name=value, even when the value is empty. No pairs gives an empty
// string.
std::string form_urlencode(const QueryPairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out.push_back('&');
    append_encoded(out, name);
    out.push_back('=');
    append_encoded(out, value);
  }
  return out;
}

// Unlike form decoding, '+' stays as it is and the bytes are not checked as UTF-8.
std::string percent_decode(std::string_view text) {
  return decode_escapes(text, false);
}

// Empty segments are skipped, so "a=1&&b" gives ("a","1") and ("b",""). Only the first '=' splits,
// so "a=b=c" gives ("a","b=c"). As in charset_from_content_type, pos <= size lets the last segment
// be visited.
QueryPairs form_urldecode(std::string_view encoded) {
  QueryPairs pairs;
  size_t pos = 0;
  while (pos <= encoded.size()) {
    size_t end = encoded.find('&', pos);
    if (end == std::string_view::npos) end = encoded.size();
    const std::string_view segment = encoded.substr(pos, end - pos);
    pos = end + 1;
    if (segment.empty()) continue;
    const size_t eq = segment.find('=');
    if (eq == std::string_view::npos) {
      pairs.emplace_back(decode_component(segment), std::string());
    } else {
      pairs.emplace_back(decode_component(segment.substr(0, eq)),
                         decode_component(segment.substr(eq + 1)));
    }
  }
  return pairs;
}

Status check_absolute_url(std::string_view url) {
  auto parsed = parse(url);
  if (!parsed) return std::move(parsed).take_error();
  return ok_status();
}

std::string join_url_path(std::string_view base, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string out(base);
  out.append(path);
  return out;
}

// Examples: "/a/b/../c" gives "/a/c", "/a/.." gives "/", "/a/b/." gives "/a/b/", and ".." at the
// root removes nothing.
std::string resolve_dot_segments(std::string_view path) {
  if (path.empty()) return "/";
  std::vector<std::string_view> segments;
  // A leading slash is dropped only once, so the output always starts with '/' whether or not the
  // input did.
  std::string_view rest = path.front() == '/' ? path.substr(1) : path;
  while (true) {
    const size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    const bool last = slash == std::string_view::npos;
    if (is_double_dot(segment)) {
      if (!segments.empty()) segments.pop_back();
      // A final dot segment leaves an empty last segment, so the output keeps its trailing '/'.
      if (last) segments.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(segment);
    }
    if (last) break;
    rest = rest.substr(slash + 1);
  }
  std::string out;
  for (std::string_view segment : segments) {
    out.push_back('/');
    out.append(segment);
  }
  return out.empty() ? "/" : out;
}

Result<UrlParts> parse_url_parts(std::string_view url) {
  // Escaping comes first so that spaces and other bytes a browser would accept do not make
  // Boost.URL reject the URL.
  auto parsed = parse(encode_like_a_browser(url));
  if (!parsed) return std::move(parsed).take_error();
  UrlParts parts;
  parts.host = parsed->host();
  parts.path = resolve_dot_segments(parsed->encoded_path());
  // The query stays percent-encoded, and it is set only when the URL has a '?'.
  if (parsed->has_query()) parts.query = std::string(parsed->encoded_query());
  return parts;
}

Result<std::string> append_query_pairs(std::string_view url, const QueryPairs& pairs) {
  auto parsed = parse(url);
  if (!parsed) return std::move(parsed).take_error();
  boost::urls::url& u = parsed.value();
  std::string query(u.encoded_query());
  const std::string added = form_urlencode(pairs);
  if (!added.empty()) {
    if (!query.empty()) query.push_back('&');
    query += added;
  }
  // A URL with no '?' stays without one when nothing is added; an existing empty query keeps its
  // '?'.
  if (u.has_query() || !query.empty()) u.set_encoded_query(query);
  return std::string(u.buffer());
}

}  // namespace trellick
