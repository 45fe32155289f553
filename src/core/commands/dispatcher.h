#pragma once
// The page interface: 19 named commands, one table. A call is a name and an
// argument object; it either answers a JSON text or is rejected with a text.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/state/app_state.h"
#include "core/util/json.h"

namespace trellick {

struct CommandReply {
  bool rejected = false;  // the call itself failed (unknown name, unreadable argument)
  std::string text;       // the answer's compact JSON, or the rejection text
};

// Called exactly once per handled call, on the dispatching thread for
// synchronous commands, on a worker thread for asynchronous ones.
using ReplyFn = std::function<void(CommandReply)>;

// Which commands take the storage lock, and for which step, is up to each
// body (with_storage_lock): most take it only after checking their options
// or, when asynchronous, only for their storing step.
struct CommandInfo {
  std::string_view name;
  bool async;
};
// The 19 commands, in the page interface's order.
const std::vector<CommandInfo>& command_table();

// Dispatches one call. `args` is nothing when the call carried raw bytes.
// `raw_args`, when given, is the text `args` was parsed from: a key repeated
// inside a record-typed `opts` is then refused as the standard reader does.
// Unknown names: the reply is the rejection "Command {name} not found".
// Synchronous commands run and reply on the calling thread before this
// returns; asynchronous ones read their arguments and run on a task of
// state.tasks. An exception escaping a command becomes an "Internal error:
// ..." answer.
void dispatch_command(AppState& state, std::string_view name, std::optional<Json> args,
                      ReplyFn reply, std::optional<std::string> raw_args = std::nullopt);

}  // namespace trellick
