#include "core/util/json.h"

#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <exception>
#include <limits>

namespace trellick {

namespace {

// Finds the first opening bracket that reaches kMaxJsonDepth. nlohmann's
// parser keeps its own stack, but the serialiser and every recursive walk of
// ours do not, so depth is bounded at the door. Exact for valid JSON; for
// invalid JSON either answer is an error anyway. The text stands
// `outer_depth` levels deep in a larger document.
std::optional<std::string> depth_error(std::string_view text, int outer_depth) {
  int depth = outer_depth;
  bool in_string = false;
  bool escaped = false;
  size_t line = 1;
  size_t column = 0;
  for (char c : text) {
    if (c == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth >= kMaxJsonDepth) {
        return "recursion limit exceeded at line " + std::to_string(line) + ", column " +
               std::to_string(column);
      }
    } else if (c == ']' || c == '}') {
      if (depth > 0) --depth;
    }
  }
  return std::nullopt;
}

// "[json.exception.parse_error.101] parse error at ..." -> "parse error at ..."
std::string strip_exception_tag(const char* what) {
  std::string text = what;
  if (!text.empty() && text.front() == '[') {
    size_t end = text.find("] ");
    if (end != std::string::npos) text.erase(0, end + 2);
  }
  return text;
}

std::string dump_with(const Json& value, int indent) {
  try {
    return value.dump(indent, ' ', false, Json::error_handler_t::replace);
  } catch (const std::exception&) {
    // Only reachable on allocation failure; an empty text is the safe answer.
    return std::string();
  }
}

// The serializer's text of `value` indented as if it stood at nesting level
// `current_indent` / 2: written text never holds a raw line feed (strings
// escape it), so every line after the first just gains that many blanks.
void append_dump(std::string& out, const Json& value, bool pretty, unsigned current_indent) {
  std::string text = dump_with(value, pretty ? 2 : -1);
  if (text.empty()) text = "null";
  if (!pretty || current_indent == 0) {
    out += text;
    return;
  }
  for (char c : text) {
    out += c;
    if (c == '\n') out.append(current_indent, ' ');
  }
}

bool is_plain(uint8_t c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
}

// Appends the escaped body of a string literal in the serializer's form
// (quote, backslash and control characters escaped, "\u00xx" in lower-case
// hex, everything else as it is) and true, when `text` is valid UTF-8.
// Invalid UTF-8 is left to the serializer, which replaces it; `out` is then
// as it was.
bool append_escaped_utf8(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  if (text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return false;
  const size_t start = out.size();
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto size = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < size;) {
    // Registry texts are almost all printable ASCII: copied a run at a time.
    int32_t run = i;
    while (run < size && is_plain(bytes[run])) ++run;
    out.append(text.data() + i, static_cast<size_t>(run - i));
    if (run == size) break;
    i = run;
    const uint8_t c = bytes[i];
    if (c >= 0x80) {
      UChar32 code_point = 0;
      U8_NEXT(bytes, i, size, code_point);
      if (code_point < 0) {
        out.resize(start);
        return false;
      }
      out.append(text.data() + run, static_cast<size_t>(i - run));
      continue;
    }
    ++i;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:  // the other control characters
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0x0F];
    }
  }
  return true;
}

// Appends the serializer's own round-trip form of `x` ("12.5", "40.0",
// "1e+100", null for what JSON cannot hold). Asking the serializer costs a
// few times the digits themselves, and the floats of a registry are mostly
// the same few usage percentages: each thread remembers the last texts by
// the value's bits.
void append_float(std::string& out, double x) {
  struct Entry {
    uint64_t bits = 0;
    uint8_t size = 0;  // 0: empty
    char text[31];
  };
  thread_local std::array<Entry, 64> remembered;
  const uint64_t bits = std::bit_cast<uint64_t>(x);
  Entry& entry = remembered[(bits * 0x9E3779B97F4A7C15ull) >> 58];
  if (entry.size == 0 || entry.bits != bits) {
    const std::string text = dump_with(Json(x), -1);
    if (text.empty() || text.size() > sizeof entry.text) {
      out += text.empty() ? "null" : text;
      return;
    }
    entry.bits = bits;
    entry.size = static_cast<uint8_t>(text.size());
    std::copy(text.begin(), text.end(), entry.text);
  }
  out.append(entry.text, entry.size);
}

// Appends values in exactly the layout of the dumps above. Writers of files
// and answers with thousands of accounts append tens of thousands of small
// values: they are written directly, and the library's serializer is asked
// only for what only it knows (the shortest form of a float, the repair of
// invalid UTF-8, values that parsed text never holds).
class JsonAppender {
 public:
  explicit JsonAppender(std::string& out) : out_(out) {}
  // As append_pretty.
  void pretty(const Json& value, unsigned current_indent) { write(value, true, current_indent); }
  // As dump_compact, appended.
  void compact(const Json& value) { write(value, false, 0); }
  // As append_json_string.
  void string(std::string_view text);

 private:
  void write(const Json& value, bool pretty, unsigned current_indent);
  void number(const Json& value);

  std::string& out_;
};

}  // namespace

Result<Json> parse_json(std::string_view text, int outer_depth) {
  if (auto error = depth_error(text, outer_depth)) return make_error(*error);
  // The reader takes a NUL byte for the end of the input, so "{}" followed by
  // a NUL and anything at all would read as "{}". JSON text never holds a raw
  // NUL (not even inside a string), so the document is damaged.
  if (size_t nul = text.find('\0'); nul != std::string_view::npos) {
    size_t line = 1, column = 1;
    for (size_t i = 0; i < nul; ++i) {
      if (text[i] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    return make_error("parse error at line " + std::to_string(line) + ", column " +
                      std::to_string(column) +
                      ": syntax error while parsing value - invalid character NUL");
  }
  try {
    return Json::parse(text.begin(), text.end(), nullptr, true, false);
  } catch (const Json::exception& e) {
    return make_error(strip_exception_tag(e.what()));
  } catch (const std::exception& e) {
    return make_error(e.what());
  }
}

std::string dump_pretty(const Json& value) {
  return dump_with(value, 2);
}

std::string dump_file_text(const Json& value) {
  std::string text = dump_pretty(value);
  text.push_back('\n');
  return text;
}

std::string dump_compact(const Json& value) {
  return dump_with(value, -1);
}

void JsonAppender::number(const Json& value) {
  char buffer[32];
  char* end = buffer;
  if (value.is_number_unsigned()) {
    end = std::to_chars(buffer, buffer + sizeof buffer, value.get<uint64_t>()).ptr;
  } else if (value.is_number_integer()) {
    end = std::to_chars(buffer, buffer + sizeof buffer, value.get<int64_t>()).ptr;
  } else {
    append_float(out_, value.get<double>());
    return;
  }
  out_.append(buffer, static_cast<size_t>(end - buffer));
}

void JsonAppender::write(const Json& value, bool pretty, unsigned indent) {
  switch (value.type()) {
    case Json::value_t::object:
    case Json::value_t::array: {
      const bool object = value.is_object();
      if (value.empty()) {
        out_ += object ? "{}" : "[]";
        return;
      }
      out_ += object ? '{' : '[';
      if (pretty) out_ += '\n';
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (it != value.begin()) out_ += pretty ? ",\n" : ",";
        if (pretty) out_.append(indent + 2, ' ');
        if (object) {
          string(it.key());
          out_ += pretty ? ": " : ":";
        }
        write(it.value(), pretty, indent + 2);
      }
      if (pretty) {
        out_ += '\n';
        out_.append(indent, ' ');
      }
      out_ += object ? '}' : ']';
      return;
    }
    case Json::value_t::string:
      string(value.get_ref<const std::string&>());
      return;
    case Json::value_t::boolean:
      out_ += value.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::null:
      out_ += "null";
      return;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      number(value);
      return;
    default:
      // Binary and discarded values never come from parsed text.
      append_dump(out_, value, pretty, indent);
      return;
  }
}

void JsonAppender::string(std::string_view text) {
  out_ += '"';
  if (!append_escaped_utf8(out_, text)) {
    out_.pop_back();
    append_dump(out_, Json(std::string(text)), false, 0);
    return;
  }
  out_ += '"';
}

void append_pretty(std::string& out, const Json& value, unsigned current_indent) {
  JsonAppender(out).pretty(value, current_indent);
}

void append_compact(std::string& out, const Json& value) {
  JsonAppender(out).compact(value);
}

void append_json_string(std::string& out, std::string_view text) {
  JsonAppender(out).string(text);
}

const Json* json_member(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  if (it == value.end()) return nullptr;
  return &*it;
}

std::optional<std::string> json_string(const Json& value, std::string_view key) {
  const Json* member = json_member(value, key);
  if (member == nullptr || !member->is_string()) return std::nullopt;
  return member->get_ref<const std::string&>();
}

std::optional<bool> json_bool(const Json& value, std::string_view key) {
  const Json* member = json_member(value, key);
  if (member == nullptr || !member->is_boolean()) return std::nullopt;
  return member->get<bool>();
}

std::optional<int64_t> json_int(const Json& value, std::string_view key) {
  const Json* member = json_member(value, key);
  if (member == nullptr) return std::nullopt;
  return json_as_int(*member);
}

std::optional<int64_t> json_as_int(const Json& value) {
  if (value.is_number_unsigned()) {
    uint64_t v = value.get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(v);
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  return std::nullopt;
}

std::optional<double> json_number(const Json& value, std::string_view key) {
  const Json* member = json_member(value, key);
  if (member == nullptr || !member->is_number()) return std::nullopt;
  return member->get<double>();
}

std::string unexpected_value_text(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + dump_compact(value) + "`";
    case Json::value_t::number_float:
      return "floating point `" + dump_compact(value) + "`";
    case Json::value_t::string:
      return "string " + dump_compact(value);
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string invalid_type_text(const Json& value, std::string_view expected) {
  std::string text = "invalid type: " + unexpected_value_text(value) + ", expected ";
  text.append(expected);
  return text;
}

std::string ascii_json_text(std::string_view json_text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto* bytes = reinterpret_cast<const uint8_t*>(json_text.data());
  const size_t size = json_text.size();
  std::string out;
  out.reserve(size + size / 16);
  auto escape = [&](uint32_t unit) {
    const char text[6] = {'\\',
                          'u',
                          kHex[(unit >> 12) & 0xF],
                          kHex[(unit >> 8) & 0xF],
                          kHex[(unit >> 4) & 0xF],
                          kHex[unit & 0xF]};
    out.append(text, sizeof text);
  };
  size_t i = 0;
  while (i < size) {
    size_t run = i;
    while (run < size && bytes[run] < 0x80) ++run;
    out.append(json_text.data() + i, run - i);
    if (run == size) break;
    // A character takes at most four bytes: reading it from a window of
    // those keeps U8_NEXT's 32-bit index small whatever the text's size.
    const auto window = static_cast<int32_t>(std::min<size_t>(size - run, 4));
    int32_t at = 0;
    UChar32 code_point = 0;
    U8_NEXT(bytes + run, at, window, code_point);
    if (code_point < 0) {
      escape(0xFFFD);
    } else if (code_point > 0xFFFF) {
      escape(U16_LEAD(code_point));
      escape(U16_TRAIL(code_point));
    } else {
      escape(static_cast<uint32_t>(code_point));
    }
    i = run + static_cast<size_t>(at);
  }
  return out;
}

}  // namespace trellick
