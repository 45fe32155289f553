#include "core/http/url_query.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "core/http/charset.h"

namespace trellick {
namespace {

bool is_form_safe(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
         c == '-' || c == '.' || c == '_';
}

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

std::string decode_component(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return sanitize_utf8(out);
}

// True when the text starts with "scheme:" (RFC 3986 scheme characters).
bool has_scheme(std::string_view url) {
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
  return boost::urls::url(*parsed);
}

}  // namespace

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
  if (u.has_query() || !query.empty()) u.set_encoded_query(query);
  return std::string(u.buffer());
}

}  // namespace trellick
