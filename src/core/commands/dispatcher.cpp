/*
 * Sends a named call to its table entry: synchronous commands run inline, and asynchronous ones
 * are posted to state.tasks. Both paths go through run_call, so argument reading and exceptions
 * are handled the same way. An unknown name or an unreadable argument replies with rejected set;
 * any other outcome, failures included, replies with an answer's JSON body.
 */
#include "core/commands/dispatcher.h"

#include <exception>

#include "core/answers/answers.h"
#include "core/commands/command_table.h"

namespace trellick {

namespace {

// Reads the arguments and runs the body. Every exception becomes an answer
// (one raised under the storage lock already has, inside with_storage_lock).
CommandReply run_call(AppState& state, const CommandSpec& spec, const std::optional<Json>& args,
                      const std::optional<std::string>& raw_args) {
  try {
    Result<CommandArgs> read = read_command_args(spec.info.name, spec.args, args, raw_args);
    // An unreadable argument is a rejection, not an answer with ok false.
    if (!read) return CommandReply{true, read.error()};
    return CommandReply{false, json_response_body(spec.run(state, read.value()))};
  } catch (const std::exception& e) {
    return CommandReply{false, json_response_body(error_response(internal_error_text(e.what())))};
  } catch (...) {
    // An exception that is not derived from std::exception gets empty detail text.
    return CommandReply{false, json_response_body(error_response(internal_error_text("")))};
  }
}

}  // namespace

void dispatch_command(AppState& state, std::string_view name, std::optional<Json> args,
                      ReplyFn reply, std::optional<std::string> raw_args) {
  const CommandSpec* spec = find_command(name);
  if (spec == nullptr) {
    std::string text = "Command ";
    text.append(name).append(" not found");
    reply(CommandReply{true, std::move(text)});
    return;
  }
  if (!spec->info.async) {
    reply(run_call(state, *spec, args, raw_args));
    return;
  }
  // The hook runs before posting, on the caller's thread, so it sees calls in the order they
  // arrive, whatever order the tasks start in.
  if (spec->on_call) spec->on_call(state);
  // state is captured by reference and spec as a pointer into the static table, so state must
  // outlive the task. args, raw_args and reply are moved in, and arguments are read only when the
  // task runs.
  state.tasks.post([&state, spec, args = std::move(args), raw_args = std::move(raw_args),
                    reply = std::move(reply)] { reply(run_call(state, *spec, args, raw_args)); });
}

}  // namespace trellick
