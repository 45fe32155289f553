#include "core/util/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <limits>

namespace trellick {

namespace {

using nlohmann::detail::error_handler_t;

// Finds the first opening bracket that reaches kMaxJsonDepth. nlohmann's
// parser keeps its own stack, but the serialiser and every recursive walk of
// ours do not, so depth is bounded at the door. Exact for valid JSON; for
// invalid JSON either answer is an error anyway.
std::optional<std::string> depth_error(std::string_view text) {
  int depth = 0;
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
    return value.dump(indent, ' ', false, error_handler_t::replace);
  } catch (const std::exception&) {
    // Only reachable on allocation failure; an empty text is the safe answer.
    return std::string();
  }
}

// Printable ASCII without quote or backslash is written as it is; only other
// text needs the serializer's escaping and UTF-8 repair. Registry files are
// almost all of the first kind.
bool append_plain_string(std::string& out, std::string_view text) {
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    return c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
  });
  if (!plain) return false;
  out += '"';
  out.append(text);
  out += '"';
  return true;
}

// Appends values in exactly the layout of the dumps above. Writers of files
// and answers with thousands of accounts append tens of thousands of small
// values: the general serializer is kept for strings that need escaping or
// UTF-8 repair, and everything else is written directly.
class JsonAppender {
 public:
  explicit JsonAppender(std::string& out);
  // As append_pretty.
  void pretty(const Json& value, unsigned current_indent);
  // As dump_compact, appended.
  void compact(const Json& value);
  // As append_json_string.
  void string(std::string_view text);

 private:
  void dump(const Json& value, bool pretty, unsigned current_indent);
  void write(const Json& value, bool pretty, unsigned current_indent);
  void number(const Json& value);

  std::string& out_;
  // Set up only for a value that needs it.
  std::optional<nlohmann::detail::serializer<Json>> writer_;
};

}  // namespace

Result<Json> parse_json(std::string_view text) {
  if (auto error = depth_error(text)) return make_error(*error);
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

JsonAppender::JsonAppender(std::string& out) : out_(out) {}

void JsonAppender::dump(const Json& value, bool pretty, unsigned current_indent) {
  // The serializer writes straight into `out_` (it buffers only inside one
  // string and flushes it before returning), so its output and the caller's
  // own appends interleave in order.
  const size_t start = out_.size();
  try {
    if (!writer_) {
      writer_.emplace(nlohmann::detail::output_adapter<char>(out_), ' ', error_handler_t::replace);
    }
    writer_->dump(value, pretty, false, pretty ? 2 : 0, current_indent);
  } catch (const std::exception&) {
    out_.resize(start);
    out_ += "null";
  }
}

void JsonAppender::number(const Json& value) {
  char buffer[64];
  char* end = buffer;
  if (value.is_number_unsigned()) {
    end = std::to_chars(buffer, buffer + sizeof buffer, value.get<uint64_t>()).ptr;
  } else if (value.is_number_integer()) {
    end = std::to_chars(buffer, buffer + sizeof buffer, value.get<int64_t>()).ptr;
  } else {
    const double x = value.get<double>();
    if (!std::isfinite(x)) {
      out_ += "null";
      return;
    }
    // The serializer's own shortest round-trip form ("12.5", "40.0", "1e+100").
    end = nlohmann::detail::to_chars(buffer, buffer + sizeof buffer, x);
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
      dump(value, pretty, indent);
      return;
  }
}

void JsonAppender::pretty(const Json& value, unsigned current_indent) {
  write(value, true, current_indent);
}

void JsonAppender::compact(const Json& value) {
  write(value, false, 0);
}

void JsonAppender::string(std::string_view text) {
  if (append_plain_string(out_, text)) return;
  dump(Json(std::string(text)), false, 0);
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

}  // namespace trellick
