/*
 * Reads the key path of one TOML line the way TOML does, so that config_sync recognises a key or
 * table header in any spelling. A Cursor walks a trimmed copy of the line. read_simple_key takes a
 * bare, basic (escapes decoded) or literal key, and read_key_path joins keys across dots, with
 * blanks allowed around them. toml_line_key accepts a path followed by '=', and toml_header_path
 * one in [ ] or [[ ]] followed by nothing but a comment; both answer nothing for any other line,
 * and values are never read.
 */
#include "core/codex_config/toml_keys.h"

#include <cstdint>

#include "core/util/text.h"

namespace trellick {
namespace {

// A cursor over one line; TOML's blanks inside a key are space and tab.
struct Cursor {
  std::string_view text;
  size_t at = 0;

  bool done() const { return at >= text.size(); }
  // Answering '\0' at the end makes every comparison with '=', '.', ']' or a quote fail there, so
  // callers need no bounds checks.
  char peek() const { return done() ? '\0' : text[at]; }
  void skip_blanks() {
    while (!done() && (text[at] == ' ' || text[at] == '\t')) ++at;
  }
};

bool is_bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// UTF-8 encoding of one scalar value; read_unicode_escape has already refused surrogates and
// values above 0x10FFFF, so at most four bytes are written.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// "\uXXXX" or "\UXXXXXXXX" after the backslash and letter; false when the
// digits are missing or name no Unicode scalar value.
bool read_unicode_escape(Cursor& in, size_t digits, std::string& out) {
  // Fewer characters left than digits needed makes the escape invalid.
  if (in.text.size() - in.at < digits) return false;
  uint32_t cp = 0;
  for (size_t i = 0; i < digits; ++i) {
    const char c = in.text[in.at + i];
    uint32_t v;
    if (c >= '0' && c <= '9') {
      v = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      v = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      v = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return false;
    }
    cp = cp * 16 + v;
  }
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  in.at += digits;
  append_utf8(out, cp);
  return true;
}

// Called with the cursor on the opening quote. The escapes are decoded, so an escaped spelling of
// a key compares equal to its bare form. An unknown escape or a missing closing quote gives
// nothing, and the line then counts as no key.
std::optional<std::string> read_basic_string(Cursor& in) {
  std::string out;
  ++in.at;  // the opening quote
  while (!in.done()) {
    const char c = in.text[in.at++];
    if (c == '"') return out;
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (in.done()) return std::nullopt;
    const char e = in.text[in.at++];
    switch (e) {
      case 'b':
        out.push_back('\b');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case '"':
        out.push_back('"');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case 'u':
        if (!read_unicode_escape(in, 4, out)) return std::nullopt;
        break;
      case 'U':
        if (!read_unicode_escape(in, 8, out)) return std::nullopt;
        break;
      default:
        return std::nullopt;
    }
  }
  return std::nullopt;  // unterminated
}

std::optional<std::string> read_simple_key(Cursor& in) {
  const char first = in.peek();
  if (first == '"') return read_basic_string(in);
  if (first == '\'') {
    // A literal key has no escapes: everything up to the next single quote is the key.
    const size_t close = in.text.find('\'', in.at + 1);
    if (close == std::string_view::npos) return std::nullopt;
    std::string out(in.text.substr(in.at + 1, close - in.at - 1));
    in.at = close + 1;
    return out;
  }
  const size_t start = in.at;
  while (!in.done() && is_bare_key_char(in.peek())) ++in.at;
  // A line that starts with no bare-key character, such as one beginning with '=', has no key.
  if (in.at == start) return std::nullopt;
  return std::string(in.text.substr(start, in.at - start));
}

// simple-key *( ws "." ws simple-key ), stopping before the blanks after it.
std::optional<TomlKeyPath> read_key_path(Cursor& in) {
  TomlKeyPath path;
  while (true) {
    std::optional<std::string> part = read_simple_key(in);
    if (!part) return std::nullopt;
    path.push_back(std::move(*part));
    // The blanks are given back when no dot follows. Example: "a . b = 1" gives [a, b]; "a b = 1"
    // gives [a], then toml_line_key sees 'b' instead of '=' and answers nothing.
    const size_t before_blanks = in.at;
    in.skip_blanks();
    if (in.peek() != '.') {
      in.at = before_blanks;
      return path;
    }
    ++in.at;
    in.skip_blanks();
  }
}

}  // namespace

std::optional<TomlKeyPath> toml_line_key(std::string_view line) {
  const std::string trimmed = trim_unicode(line);
  // Comments and headers are never keys; since a prefixed line begins with '#', it is never read
  // as a key.
  if (trimmed.empty() || trimmed.front() == '#' || trimmed.front() == '[') return std::nullopt;
  // The Cursor views `trimmed`, which lives until the function returns.
  Cursor in{trimmed};
  std::optional<TomlKeyPath> path = read_key_path(in);
  if (!path) return std::nullopt;
  in.skip_blanks();
  if (in.peek() != '=') return std::nullopt;
  return path;
}

std::optional<TomlKeyPath> toml_header_path(std::string_view line) {
  const std::string trimmed = trim_unicode(line);
  Cursor in{trimmed};
  if (in.peek() != '[') return std::nullopt;
  ++in.at;
  // An array-of-tables header needs its two brackets adjacent; "[[a]]" and "[a]" both give [a].
  const bool array = in.peek() == '[';
  if (array) ++in.at;
  in.skip_blanks();
  std::optional<TomlKeyPath> path = read_key_path(in);
  if (!path) return std::nullopt;
  in.skip_blanks();
  if (in.peek() != ']') return std::nullopt;
  ++in.at;
  if (array) {
    if (in.peek() != ']') return std::nullopt;
    ++in.at;
  }
  in.skip_blanks();
  // Only a comment may follow the closing bracket: "[model_providers.x] # note" gives
  // [model_providers, x], while "[a] b" gives nothing.
  if (!in.done() && in.peek() != '#') return std::nullopt;
  return path;
}

}  // namespace trellick
