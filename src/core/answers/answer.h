#pragma once
// What a command hands the page: a JSON value, or compact JSON text already
// written. The registry's answers are the second kind: at thousands of
// accounts building their tree costs more than the text. The dispatcher sends
// text as it is and dumps a value.

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "core/util/json.h"

namespace trellick {

class Answer {
 public:
  // Every builder's value is an answer as it stands.
  Answer(Json value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  // `text` must be one complete compact JSON value with sorted keys.
  static Answer from_compact_text(std::string text);

  bool is_text() const { return text_.has_value(); }
  // The compact text the page receives.
  std::string body() const&;
  std::string body() &&;

  // The value, read back when the answer is text: a parse of the whole text,
  // so only the few callers that must look inside an answer ask for it, by
  // name. Nothing on the way to the page needs it.
  Json value() const&;
  Json value() &&;

 private:
  Answer() = default;

  Json value_;
  std::optional<std::string> text_;
};

// The compact text of `object` (an object) with member `key` set to
// `member`, whose text is used as it is; any earlier member of that name is
// replaced. A non-object `object` is returned unchanged.
Answer answer_with_member(const Json& object, std::string_view key, Answer member);

std::ostream& operator<<(std::ostream& out, const Answer& answer);

}  // namespace trellick
