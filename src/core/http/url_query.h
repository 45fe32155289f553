#pragma once
// application/x-www-form-urlencoded pairs and query appending, as browsers
// and OAuth servers expect them: space as "+", only ASCII letters, digits and
// "*-._" left unescaped.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/util/result.h"

namespace trellick {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// "a=1&b=x+y" for {{"a","1"},{"b","x y"}}; an empty list gives "".
std::string form_urlencode(const QueryPairs& pairs);

// Decodes "%XX" escapes into their bytes; malformed escapes and "+" stay as
// written, and the bytes are not checked as UTF-8. For URL path segments.
std::string percent_decode(std::string_view text);

// Splits a form body or query (without "?") into decoded pairs; "+" is a
// space, malformed percent escapes stay as written, invalid UTF-8 becomes
// U+FFFD. Empty segments are skipped; a segment without "=" has an empty value.
QueryPairs form_urldecode(std::string_view encoded);

// Parses an absolute URL. Error texts: "relative URL without a base" when
// there is no scheme (an empty text included), else "invalid URL: {reason}".
Status check_absolute_url(std::string_view url);

// Appends the pairs to the URL's query ("&" after an existing non-empty
// query), keeping the fragment at the end. Errors as check_absolute_url.
Result<std::string> append_query_pairs(std::string_view url, const QueryPairs& pairs);

// The base URL without its trailing "/" characters, followed by `path`
// ("https://auth.example/" and "/oauth/token" give
// "https://auth.example/oauth/token").
std::string join_url_path(std::string_view base, std::string_view path);

struct UrlParts {
  std::string host;                  // decoded; "" when the URL has none
  std::string path;                  // percent-encoded; "/" at least
  std::optional<std::string> query;  // percent-encoded, without "?"
};

// Reads an absolute URL the way a browser's address parser does: bytes it
// would percent-encode (spaces, controls, non-ASCII, quotes, braces, a "%"
// without two hex digits after it) are encoded first, and "." and ".."
// segments of the path (also written as "%2e") are resolved. Errors as
// check_absolute_url.
Result<UrlParts> parse_url_parts(std::string_view url);

// An encoded URL path with its "." and ".." segments (also written "%2e")
// resolved as a browser resolves them: a trailing "." or ".." leaves a
// trailing "/", and an empty path gives "/". Every escape stays as written:
// "%2F" is text of its segment, never a separator.
std::string resolve_dot_segments(std::string_view path);

}  // namespace trellick
