/*
 * Answer holds either a JSON value or compact text already written, and converts between them only
 * when asked. The rvalue overloads of body and value move the held form out instead of copying it.
 * answer_with_member writes an object's compact text with one member's text spliced in as it is.
 */
#include "core/answers/answer.h"

#include <utility>

namespace trellick {

Answer Answer::from_compact_text(std::string text) {
  Answer answer;
  answer.text_ = std::move(text);
  return answer;
}

std::string Answer::body() const& {
  return text_ ? *text_ : dump_compact(value_);
}

std::string Answer::body() && {
  return text_ ? std::move(*text_) : dump_compact(value_);
}

Json Answer::value() const& {
  if (!text_) return value_;
  // Read without the outside-input depth limit: the text is our own, and the
  // registry inside it may sit at the limit already.
  Json read = Json::parse(*text_, nullptr, /*allow_exceptions=*/false);
  // Text that fails to parse yields null rather than throwing.
  return read.is_discarded() ? Json(nullptr) : read;
}

Json Answer::value() && {
  if (!text_) return std::move(value_);
  // Parsing cannot reuse the text's storage, so the rvalue case on text simply delegates to the
  // const parse.
  return std::as_const(*this).value();
}

Answer answer_with_member(const Json& object, std::string_view key, Answer member) {
  // A non-object is returned as a value answer, and `member` is dropped.
  if (!object.is_object()) return object;
  const std::string member_text = std::move(member).body();
  std::string out;
  out.reserve(member_text.size() + 64);
  out += '{';
  bool placed = false;
  bool first = true;
  const auto put_key = [&](std::string_view name) {
    if (!first) out += ',';
    first = false;
    append_json_string(out, name);
    out += ':';
  };
  const auto place = [&] {
    put_key(key);
    out += member_text;
    placed = true;
  };
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::string& name = it.key();
    // The key goes before the first name that compares not less than it, so names iterated in
    // ascending order stay sorted. A name equal to the key is skipped, which replaces the old
    // member.
    if (!placed && std::string_view(name) >= key) place();
    if (name == key) continue;
    put_key(name);
    append_compact(out, it.value());
  }
  // This covers an empty object and a key greater than every name: the member goes last.
  if (!placed) place();
  out += '}';
  return Answer::from_compact_text(std::move(out));
}

std::ostream& operator<<(std::ostream& out, const Answer& answer) {
  return out << answer.body();
}

}  // namespace trellick
