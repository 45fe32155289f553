#include "core/http/web_link.h"

#include <unicode/uidna.h>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <memory>
#include <vector>

#include "core/http/url_query.h"
#include "core/util/text.h"

namespace trellick {
namespace {

// URL parsers drop leading and trailing C0 controls and spaces.
std::string_view strip_c0_and_space(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  return text;
}

// Escapes in the path stay as written: "report%2F2024.pdf" is another
// resource than "report/2024.pdf".
std::string web_url_text(boost::urls::url& link) {
  link.normalize_authority();
  const bool https = link.scheme() == "https";
  if (link.has_port() && (link.port().empty() || link.port_number() == (https ? 443 : 80))) {
    link.remove_port();
  }
  std::string text(link.scheme());
  text.append("://").append(link.encoded_authority());
  text.append(resolve_dot_segments(link.encoded_path()));
  if (link.has_query()) text.append("?").append(link.encoded_query());
  if (link.has_fragment()) text.append("#").append(link.encoded_fragment());
  return text;
}

struct IdnaCloser {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// A decoded host name as the browser looks it up: full-width letters,
// ideographic full stops and other compatibility forms folded to ASCII
// ("ｌｏｃａｌｈｏｓｔ" is "localhost"), then lower-case. Nothing for a name
// the browser would refuse.
std::optional<std::string> lookup_name(const std::string& host) {
  bool ascii = true;
  for (unsigned char c : host) ascii = ascii && c < 0x80;
  if (ascii) return to_lower_ascii(host);

  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UIDNA, IdnaCloser> idna(uidna_openUTS46(
      UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status));
  if (U_FAILURE(status)) return std::nullopt;
  std::string out(host.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  const int32_t length =
      uidna_nameToASCII_UTF8(idna.get(), host.data(), static_cast<int32_t>(host.size()), out.data(),
                             static_cast<int32_t>(out.size()), &info, &status);
  // Browsers do not check hyphens or DNS lengths.
  const uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                           UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                           UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if (U_FAILURE(status) || (info.errors & ~ignored) != 0) return std::nullopt;
  out.resize(static_cast<size_t>(length));
  return to_lower_ascii(out);
}

std::vector<std::string_view> dot_labels(std::string_view name) {
  std::vector<std::string_view> labels;
  size_t start = 0;
  while (true) {
    const size_t dot = name.find('.', start);
    labels.push_back(name.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) return labels;
    start = dot + 1;
  }
}

bool all_of(std::string_view text, bool (*test)(char)) {
  for (char c : text) {
    if (!test(c)) return false;
  }
  return true;
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_hex(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool has_hex_prefix(std::string_view part) {
  return part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X');
}

// One part of a browser's IPv4 host: decimal, "0x" hex or "0" octal; an
// empty part after its prefix is 0. Values past 2^32 stay at 2^32 (too big
// for any part either way).
std::optional<uint64_t> ipv4_part(std::string_view part) {
  if (part.empty()) return std::nullopt;
  uint64_t radix = 10;
  if (has_hex_prefix(part)) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  constexpr uint64_t kCap = uint64_t{1} << 32;
  uint64_t value = 0;
  for (char c : part) {
    uint64_t digit;
    if (is_digit(c)) {
      digit = static_cast<uint64_t>(c - '0');
    } else if (radix == 16 && is_hex(c)) {
      digit = static_cast<uint64_t>((c | 0x20) - 'a' + 10);
    } else {
      return std::nullopt;
    }
    if (digit >= radix) return std::nullopt;
    value = std::min(kCap, value * radix + digit);
  }
  return value;
}

}  // namespace

Result<std::optional<uint32_t>> browser_ipv4_host(std::string_view name) {
  std::vector<std::string_view> parts = dot_labels(name);
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  const std::string_view last = parts.back();
  const bool ends_in_number =
      !last.empty() &&
      (all_of(last, is_digit) || (has_hex_prefix(last) && all_of(last.substr(2), is_hex)));
  if (!ends_in_number) return std::optional<uint32_t>();
  if (parts.size() > 4) return make_error(kNotWebUrlText);
  std::vector<uint64_t> numbers;
  for (std::string_view part : parts) {
    std::optional<uint64_t> number = ipv4_part(part);
    if (!number) return make_error(kNotWebUrlText);
    numbers.push_back(*number);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return make_error(kNotWebUrlText);
  }
  const size_t spare_bytes = 5 - numbers.size();  // what the last part fills
  if (numbers.back() >= (uint64_t{1} << (8 * spare_bytes))) return make_error(kNotWebUrlText);
  uint64_t address = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::optional<uint32_t>(static_cast<uint32_t>(address));
}

bool is_local_ipv4(uint32_t address) {
  const uint32_t first = address >> 24;
  return first == 127 || first == 0;
}

bool is_local_ipv6(const std::array<uint8_t, 16>& address) {
  for (size_t i = 0; i < 10; ++i) {
    if (address[i] != 0) return false;
  }
  const bool mapped = address[10] == 0xff && address[11] == 0xff;
  const bool compatible = address[10] == 0 && address[11] == 0;  // also ::1 and ::
  if (!mapped && !compatible) return false;
  const uint32_t v4 = (uint32_t{address[12]} << 24) | (uint32_t{address[13]} << 16) |
                      (uint32_t{address[14]} << 8) | uint32_t{address[15]};
  return is_local_ipv4(v4);
}

Result<std::string> web_link_text(std::string_view url) {
  auto parsed = boost::urls::parse_uri(strip_c0_and_space(url));
  if (!parsed) return make_error(kNotWebUrlText);
  boost::urls::url link(*parsed);
  link.normalize_scheme();
  if (link.scheme() != "http" && link.scheme() != "https") return make_error(kNotWebUrlText);
  // A web link always names a host; "https:foo" has none to open.
  if (!link.has_authority() || link.encoded_host().empty()) return make_error(kNotWebUrlText);
  // The parser ends an address host early ("10.0.0.1a" gives the host
  // 10.0.0.1 and the path "a"); the browser would read another host.
  if (!link.encoded_path().empty() && link.encoded_path().front() != '/') {
    return make_error(kNotWebUrlText);
  }
  if (link.has_userinfo()) return make_error(kUserInfoLinkText);

  switch (link.host_type()) {
    case boost::urls::host_type::ipv6:
      if (is_local_ipv6(link.host_ipv6_address().to_bytes())) return make_error(kLocalLinkText);
      break;
    case boost::urls::host_type::ipvfuture:
      return make_error(kNotWebUrlText);  // no browser opens these
    default: {
      std::optional<std::string> name = lookup_name(link.host());
      if (!name) return make_error(kNotWebUrlText);
      Result<std::optional<uint32_t>> ipv4 = browser_ipv4_host(*name);
      if (!ipv4) return std::move(ipv4).take_error();
      if (*ipv4) {
        if (is_local_ipv4(**ipv4)) return make_error(kLocalLinkText);
        break;
      }
      std::string_view host = *name;
      if (!host.empty() && host.back() == '.') host.remove_suffix(1);
      // Browsers and resolvers keep every name under "localhost" local.
      constexpr std::string_view kLocalhost = "localhost";
      const bool under = host.size() > kLocalhost.size() &&
                         host.compare(host.size() - kLocalhost.size() - 1, std::string_view::npos,
                                      ".localhost") == 0;
      if (host == kLocalhost || under) return make_error(kLocalLinkText);
      break;
    }
  }
  return web_url_text(link);
}

}  // namespace trellick
