/*
 * Checks a call's argument object against a command's ordered ArgSpec list and fills a
 * CommandArgs, stopping at the first argument that cannot be read and returning its rejection
 * text. Required text arguments go into one map and optional values into another. Asking for a key
 * that was never set gives a shared empty default instead of failing.
 */
#include "core/commands/command_args.h"

#include "core/providers/provider_options.h"

namespace trellick {

namespace {

// Builds "invalid args `key` for command `cmd`: reason"; every failure of read_command_args goes
// through here, so all rejections share this prefix.
std::string rejection(std::string_view command, std::string_view key, std::string_view reason) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return text;
}

}  // namespace

const std::string& CommandArgs::text(std::string_view key) const {
  // A key never set gives this static empty string, and the returned reference stays valid as long
  // as the program runs.
  static const std::string kEmpty;
  auto it = texts_.find(key);
  return it == texts_.end() ? kEmpty : it->second;
}

const std::optional<Json>& CommandArgs::value(std::string_view key) const {
  static const std::optional<Json> kAbsent;
  auto it = values_.find(key);
  return it == values_.end() ? kAbsent : it->second;
}

void CommandArgs::set_text(std::string_view key, std::string text) {
  texts_[std::string(key)] = std::move(text);
}

void CommandArgs::set_value(std::string_view key, std::optional<Json> value) {
  values_[std::string(key)] = std::move(value);
}

Result<CommandArgs> read_command_args(std::string_view command, const std::vector<ArgSpec>& specs,
                                      const std::optional<Json>& args,
                                      const std::optional<std::string>& raw_args) {
  CommandArgs out;
  for (const ArgSpec& spec : specs) {
    // A bytes payload has no object to look in, so the first spec fails here; a command with no
    // specs is still accepted with such a payload.
    if (!args) {
      std::string reason = "command ";
      reason.append(command).append(" expected a value for key ").append(spec.key);
      reason.append(" but the IPC call used a bytes payload");
      return make_error(rejection(command, spec.key, reason));
    }
    const Json* member = json_member(*args, spec.key);
    if (spec.kind == ArgSpec::Kind::kRequiredText) {
      if (member == nullptr) {
        std::string reason = "command ";
        reason.append(command).append(" missing required key ").append(spec.key);
        return make_error(rejection(command, spec.key, reason));
      }
      if (!member->is_string()) {
        return make_error(rejection(command, spec.key, invalid_type_text(*member, "a string")));
      }
      out.set_text(spec.key, member->get<std::string>());
      continue;
    }
    // Absent and JSON null both store nothing, so value() cannot tell them apart.
    if (member == nullptr || member->is_null()) {
      out.set_value(spec.key, std::nullopt);
      continue;
    }
    if (spec.check_record) {
      // The repeated-key test runs only for "opts" and only when the raw text was given, and it
      // runs before check_record, so a duplicate is refused even when the record would otherwise
      // read.
      if (raw_args && spec.key == "opts") {
        if (std::optional<std::string> repeated = repeated_opts_key(*raw_args)) {
          return make_error(rejection(command, spec.key, repeated_key_reason(*repeated)));
        }
      }
      Status checked = spec.check_record(*member);
      if (!checked) return make_error(rejection(command, spec.key, checked.error()));
    }
    out.set_value(spec.key, *member);
  }
  return out;
}

}  // namespace trellick
