#pragma once
// The one table of the page interface: every command's name, where it runs,
// how its arguments are read and which handler answers it. dispatch_command
// and the tests both walk it.

#include <optional>
#include <string_view>
#include <vector>

#include "core/answers/answer.h"
#include "core/commands/command_args.h"
#include "core/commands/dispatcher.h"
#include "core/state/app_state.h"
#include "core/util/json.h"

namespace trellick {

using CommandHandler = Answer (*)(AppState& state, const CommandArgs& args);
using CallHook = void (*)(AppState& state);

struct CommandSpec {
  CommandInfo info;
  std::vector<ArgSpec> args;  // read in this order
  CommandHandler run;
  // Runs on the calling thread, in call order, before an asynchronous
  // command's task is started.
  CallHook on_call = nullptr;
};

// The 19 commands in the page interface's order.
const std::vector<CommandSpec>& command_specs();
// Byte-for-byte, case-sensitive lookup; nothing for any other name.
const CommandSpec* find_command(std::string_view name);

}  // namespace trellick
