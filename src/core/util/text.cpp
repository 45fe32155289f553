/*
 * Text helpers that walk UTF-8 one code point at a time with ICU's U8_NEXT and test each code
 * point against the White_Space property, plus a case mapper that goes through UTF-16 and back.
 * Trimming, splitting and validation all share next_code_point, so an invalid byte is treated the
 * same way everywhere: as a negative value that is never space. collapse_unicode_space is built on
 * split_unicode_whitespace. The ASCII helpers change only 'A' to 'Z' and leave every other byte as
 * it is, UTF-8 lead and continuation bytes included.
 */
#include "core/util/text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <vector>

namespace trellick {

namespace {

// Decodes the code point at `pos`; invalid sequences give a negative value
// and advance by one byte at least.
UChar32 next_code_point(std::string_view text, int32_t& pos) {
  UChar32 c = 0;
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), pos, static_cast<int32_t>(text.size()), c);
  return c;
}

bool is_space(UChar32 c) {
  // A negative value marks an invalid sequence; testing it first keeps it away from
  // u_hasBinaryProperty and makes such bytes count as non-space.
  return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
}

}  // namespace

std::string trim_unicode(std::string_view text) {
  int32_t pos = 0;
  const int32_t size = static_cast<int32_t>(text.size());
  // begin starts at size to mean that no non-space has been seen yet, and end starts at 0, so
  // empty or all-space text leaves begin >= end. For "  ab " begin becomes 2 and end becomes 4,
  // which gives "ab".
  int32_t begin = size;
  int32_t end = 0;
  while (pos < size) {
    int32_t start = pos;
    UChar32 c = next_code_point(text, pos);
    if (!is_space(c)) {
      if (begin == size) begin = start;
      end = pos;
    }
  }
  if (begin >= end) return std::string();
  return std::string(text.substr(begin, end - begin));
}

std::vector<std::string> split_unicode_whitespace(std::string_view text) {
  std::vector<std::string> pieces;
  int32_t pos = 0;
  const int32_t size = static_cast<int32_t>(text.size());
  // -1 means no piece is open; a piece opens at the first non-space code point and closes at the
  // next space.
  int32_t begin = -1;
  while (pos < size) {
    const int32_t start = pos;
    const bool space = is_space(next_code_point(text, pos));
    if (space && begin >= 0) {
      pieces.emplace_back(text.substr(begin, start - begin));
      begin = -1;
    } else if (!space && begin < 0) {
      begin = start;
    }
  }
  // A piece still open at the end runs to the end of the text.
  if (begin >= 0) pieces.emplace_back(text.substr(begin));
  return pieces;
}

std::string to_lower_unicode(std::string_view text) {
  if (text.empty()) return std::string();
  UErrorCode status = U_ZERO_ERROR;
  int32_t utf16_length = 0;
  // A preflight with no buffer only measures, and ICU reports U_BUFFER_OVERFLOW_ERROR for it, so
  // that status is expected. Any other failure returns the input unchanged. The same
  // measure-then-fill pattern repeats for lowering and for the UTF-8 output.
  u_strFromUTF8WithSub(nullptr, 0, &utf16_length, text.data(), static_cast<int32_t>(text.size()),
                       0xFFFD, nullptr, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::string(text);
  // One unit more than the measured length leaves room for a terminating NUL.
  std::vector<UChar> utf16(static_cast<size_t>(utf16_length) + 1);
  status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(utf16.data(), static_cast<int32_t>(utf16.size()), &utf16_length, text.data(),
                       static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return std::string(text);

  status = U_ZERO_ERROR;
  int32_t lower_length = u_strToLower(nullptr, 0, utf16.data(), utf16_length, "", &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::string(text);
  std::vector<UChar> lower(static_cast<size_t>(lower_length) + 1);
  status = U_ZERO_ERROR;
  lower_length = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), utf16.data(),
                              utf16_length, "", &status);
  if (U_FAILURE(status)) return std::string(text);

  int32_t utf8_length = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(nullptr, 0, &utf8_length, lower.data(), lower_length, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::string(text);
  std::string out(static_cast<size_t>(utf8_length) + 1, '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &utf8_length, lower.data(),
              lower_length, &status);
  if (U_FAILURE(status)) return std::string(text);
  // Drops the extra byte allocated for the NUL so the string holds only the text.
  out.resize(static_cast<size_t>(utf8_length));
  return out;
}

bool is_valid_utf8(std::string_view text) {
  int32_t pos = 0;
  const int32_t size = static_cast<int32_t>(text.size());
  while (pos < size) {
    if (next_code_point(text, pos) < 0) return false;
  }
  return true;
}

char to_lower_ascii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string to_lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = to_lower_ascii(c);
  return out;
}

bool equals_ascii_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (to_lower_ascii(a[i]) != to_lower_ascii(b[i])) return false;
  }
  return true;
}

std::string first_code_points(std::string_view text, size_t count) {
  int32_t pos = 0;
  const int32_t size = static_cast<int32_t>(text.size());
  // Each call moves pos past one code point, or past at least one byte when the sequence is
  // invalid, so the cut lands on a sequence boundary; a count of 0 gives "".
  for (size_t taken = 0; taken < count && pos < size; ++taken) next_code_point(text, pos);
  return std::string(text.substr(0, static_cast<size_t>(pos)));
}

std::string collapse_unicode_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const std::string& piece : split_unicode_whitespace(text)) {
    if (!out.empty()) out.push_back(' ');
    out += piece;
  }
  return out;
}

}  // namespace trellick
