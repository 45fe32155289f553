/*
 * Converts a response body to UTF-8 text. decode_body decides in a fixed order: a byte-order mark
 * first, then the charset label taken from Content-Type by charset_from_content_type, with UTF-8
 * used when the label is missing or ICU cannot open a converter for it. UTF-8 input is checked by
 * checked_utf8 and repaired by sanitize_utf8. Any other charset goes through convert_with_icu,
 * which decodes to UTF-16 with a callback that writes U+FFFD and counts each replacement, then
 * re-encodes to UTF-8. The caller's `replaced` flag is cleared once at the start, and later steps
 * only ever set it to true.
 */
#include "core/http/charset.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/util/text.h"

namespace trellick {
namespace {

// Strips only space, tab, CR and LF; other control or Unicode whitespace stays in the text.
std::string_view trim_ascii(std::string_view text) {
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// Every unmappable or malformed input becomes U+FFFD (ICU's own substitute
// callback would write U+001A for single-byte charsets).
// The context counts the replacements.
void to_unicode_replacement(const void* context, UConverterToUnicodeArgs* args, const char*,
                            int32_t, UConverterCallbackReason reason, UErrorCode* err) {
  // Other callback reasons, such as reset, close and clone, return with `err` untouched, so ICU
  // carries on as usual.
  if (reason != UCNV_UNASSIGNED && reason != UCNV_ILLEGAL && reason != UCNV_IRREGULAR) return;
  // The context is the `replacements` counter registered by convert_with_icu, so each substituted
  // sequence adds one.
  ++*static_cast<int32_t*>(const_cast<void*>(context));
  *err = U_ZERO_ERROR;
  const UChar replacement = 0xFFFD;
  // Clearing `err` just before this tells ICU the bad input is handled, so the conversion
  // continues after the single U+FFFD instead of stopping.
  ucnv_cbToUWriteUChars(args, &replacement, 1, 0, err);
}

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

// Converts with ICU; nothing when the converter is unknown. `*replaced` is
// set when some input could not be decoded.
std::optional<std::string> convert_with_icu(std::string_view bytes, const char* icu_name,
                                            bool* replaced) {
  UErrorCode err = U_ZERO_ERROR;
  // The unique_ptr closes the converter on every return path, including the early failures below.
  std::unique_ptr<UConverter, ConverterCloser> conv(ucnv_open(icu_name, &err));
  if (U_FAILURE(err) || !conv) return std::nullopt;
  int32_t replacements = 0;
  ucnv_setToUCallBack(conv.get(), to_unicode_replacement, &replacements, nullptr, nullptr, &err);
  if (U_FAILURE(err)) return std::nullopt;

  // This is a scratch buffer refilled on each pass. Output that does not fit comes back as
  // U_BUFFER_OVERFLOW_ERROR; the filled part is appended to `out` and the loop calls again,
  // resuming where `source` stopped.
  std::vector<UChar> wide(bytes.size() + 16);
  const char* source = bytes.data();
  const char* source_end = bytes.data() + bytes.size();
  std::vector<UChar> out;
  out.reserve(bytes.size());
  for (;;) {
    UChar* target = wide.data();
    err = U_ZERO_ERROR;
    // The whole input is given in one call, so flush is true: a sequence cut off at the end is
    // reported to the callback as malformed instead of being held for more input.
    ucnv_toUnicode(conv.get(), &target, wide.data() + wide.size(), &source, source_end, nullptr,
                   /*flush=*/true, &err);
    out.insert(out.end(), wide.data(), target);
    if (err == U_BUFFER_OVERFLOW_ERROR) continue;
    if (U_FAILURE(err)) return std::nullopt;
    break;
  }

  std::string utf8;
  int32_t needed = 0;
  err = U_ZERO_ERROR;
  // This is a preflight with no destination, so ICU only reports the UTF-8 length in `needed`. The
  // overflow error it signals here is expected.
  u_strToUTF8WithSub(nullptr, 0, &needed, out.data(), static_cast<int32_t>(out.size()), 0xFFFD,
                     nullptr, &err);
  if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return std::nullopt;
  // The string's size is exactly `needed`. Writing without room for a terminator yields only a
  // warning, which U_FAILURE does not count.
  utf8.resize(static_cast<size_t>(needed));
  err = U_ZERO_ERROR;
  int32_t unpaired = 0;  // lone surrogates of UTF-16 input
  // This second pass writes into the sized string. Each lone surrogate becomes U+FFFD and is
  // counted in `unpaired`.
  u_strToUTF8WithSub(utf8.data(), needed, &needed, out.data(), static_cast<int32_t>(out.size()),
                     0xFFFD, &unpaired, &err);
  if (U_FAILURE(err)) return std::nullopt;
  // The flag is only ever raised here, never cleared; decode_body cleared it before calling.
  if (replacements > 0 || unpaired > 0) *replaced = true;
  return utf8;
}

// Browser labels that do not mean what ICU would take them to mean.
const char* icu_name_for_label(const std::string& label) {
  // These are the 17 labels that browsers treat as windows-1252, including the ASCII and Latin-1
  // names that ICU would otherwise decode more strictly.
  static constexpr std::array<const char*, 17> kWindows1252 = {
      "ansi_x3.4-1968", "ascii",           "cp1252",     "cp819",     "csisolatin1",
      "ibm819",         "iso-8859-1",      "iso-ir-100", "iso8859-1", "iso88591",
      "iso_8859-1",     "iso_8859-1:1987", "l1",         "latin1",    "us-ascii",
      "windows-1252",   "x-cp1252"};
  // This is an exact comparison; labels arrive already lower-cased and trimmed by
  // charset_from_content_type.
  if (std::find(kWindows1252.begin(), kWindows1252.end(), label) != kWindows1252.end()) {
    return "windows-1252";
  }
  // Generic UTF-16 labels with no byte-order mark are read as little-endian.
  if (label == "utf-16" || label == "utf-16le" || label == "ucs-2" || label == "unicode" ||
      label == "csunicode" || label == "iso-10646-ucs-2" || label == "unicodefeff") {
    return "UTF-16LE";
  }
  if (label == "utf-16be" || label == "unicodefffe") return "UTF-16BE";
  // nullptr means the label is handed to ICU unchanged.
  return nullptr;
}

// An empty label, meaning there was no charset parameter, counts as UTF-8.
bool is_utf8_label(const std::string& label) {
  return label.empty() || label == "utf-8" || label == "utf8" || label == "unicode-1-1-utf-8" ||
         label == "unicode11utf8" || label == "unicode20utf8" || label == "x-unicode20utf8";
}

}  // namespace

// This splits on ';', skips the media type, and returns the first parameter named charset,
// compared case-insensitively. For example, `text/html; Charset="ISO-8859-1"` gives "iso-8859-1".
// The loop runs while pos <= size so that a final empty part is still visited; after it, pos
// becomes size + 1.
std::string charset_from_content_type(std::string_view content_type) {
  size_t pos = 0;
  bool first = true;
  while (pos <= content_type.size()) {
    size_t end = content_type.find(';', pos);
    if (end == std::string_view::npos) end = content_type.size();
    std::string_view part = trim_ascii(content_type.substr(pos, end - pos));
    pos = end + 1;
    if (first) {  // the media type itself
      first = false;
      continue;
    }
    const size_t eq = part.find('=');
    if (eq == std::string_view::npos) continue;
    if (to_lower_ascii(trim_ascii(part.substr(0, eq))) != "charset") continue;
    std::string_view value = trim_ascii(part.substr(eq + 1));
    // Only one surrounding pair of quotes is removed; backslash escapes inside are not
    // interpreted.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    return to_lower_ascii(trim_ascii(value));
  }
  return {};
}

// Valid input is copied unchanged. Otherwise each character is copied one at a time; for example,
// "a\xC3" gives "a" followed by the three bytes of U+FFFD.
std::string sanitize_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 16);
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto size = static_cast<int32_t>(bytes.size());
  for (int32_t i = 0; i < size;) {
    const int32_t start = i;
    UChar32 c = 0;
    // ICU steps over the maximal prefix of a valid sequence, so one broken
    // character gives one replacement, as browsers decode it.
    U8_NEXT(data, i, size, c);
    // U8_NEXT gives a negative code point for an ill-formed sequence, and `i` has already moved
    // past it.
    if (c < 0) {
      out.append("\xEF\xBF\xBD");
    } else {
      out.append(bytes.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    }
  }
  return out;
}

namespace {

// This helper raises `*replaced` only when the input was not valid UTF-8.
std::string checked_utf8(std::string_view bytes, bool* replaced) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  *replaced = true;
  return sanitize_utf8(bytes);
}

}  // namespace

std::string decode_body(std::string_view bytes, std::string_view content_type, bool* replaced) {
  bool ignored = false;
  if (replaced == nullptr) replaced = &ignored;
  *replaced = false;
  // A byte-order mark decides over the label.
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    // The three mark bytes are dropped before the rest is checked as UTF-8.
    return checked_utf8(bytes.substr(3), replaced);
  }
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE") {
    // If the conversion fails, control falls through to the label rules with the mark still in
    // `bytes`.
    if (auto text = convert_with_icu(bytes.substr(2), "UTF-16LE", replaced)) return *text;
  }
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF") {
    if (auto text = convert_with_icu(bytes.substr(2), "UTF-16BE", replaced)) return *text;
  }
  const std::string label = charset_from_content_type(content_type);
  if (is_utf8_label(label)) return checked_utf8(bytes, replaced);
  const char* icu_name = icu_name_for_label(label);
  // A label that is not remapped is passed to ICU as-is, so ICU's own aliases still work.
  if (auto text = convert_with_icu(bytes, icu_name ? icu_name : label.c_str(), replaced)) {
    return *text;
  }
  // This is reached when ICU has no converter or the conversion failed; the bytes are then decoded
  // as UTF-8, like browsers do with unknown labels.
  return checked_utf8(bytes, replaced);  // unknown charset: read as UTF-8
}

}  // namespace trellick
