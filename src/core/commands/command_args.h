#pragma once
// Reading a call's argument object the way the shell's standard argument
// reader does, with its rejection texts. Nothing here touches a file.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/json.h"
#include "core/util/result.h"

namespace trellick {

// How one argument of a command is read.
struct ArgSpec {
  enum class Kind {
    kRequiredText,   // present and a JSON string, passed on untrimmed
    kOptionalValue,  // absent or null counts as absent; any other value is kept
  };
  std::string_view key;
  Kind kind = Kind::kRequiredText;
  // For kOptionalValue: checks that a present value can be read as the
  // command's record; the error is the reader's reason ("invalid type: ...").
  std::function<Status(const Json&)> check_record;
};

// The arguments of one call after reading: every key of the command's specs.
class CommandArgs {
 public:
  // The text of a kRequiredText argument (read successfully).
  const std::string& text(std::string_view key) const;
  // A kOptionalValue argument: nothing when absent or null.
  const std::optional<Json>& value(std::string_view key) const;

  void set_text(std::string_view key, std::string text);
  void set_value(std::string_view key, std::optional<Json> value);

 private:
  std::map<std::string, std::string, std::less<>> texts_;
  std::map<std::string, std::optional<Json>, std::less<>> values_;
};

// Reads the arguments in the order of `specs`. `args` is nothing when the call
// carried raw bytes. Failure: the rejection text of the first unreadable
// argument, e.g. "invalid args `accountKey` for command `switch_account`:
// command switch_account missing required key accountKey".
// `raw_args`, when given, is the argument text: a key repeated inside a
// record-typed `opts` is refused with "duplicate field `{key}`".
Result<CommandArgs> read_command_args(std::string_view command, const std::vector<ArgSpec>& specs,
                                      const std::optional<Json>& args,
                                      const std::optional<std::string>& raw_args = std::nullopt);

}  // namespace trellick
