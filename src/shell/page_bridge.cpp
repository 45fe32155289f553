/*
 * Connects the page's script messages to the core. Each call is checked for origin and shape. A
 * "shell:" command is checked against the permissions and answered on the main loop. Any other
 * command goes to dispatch_command, through the serial command queue or, for the two link
 * commands, directly. Core replies are wrapped and prepared on the thread that produced them, then
 * posted to the main loop, which answers through the held WebKit reply. Events take the same path
 * through ShellEventSink to the listeners the page registered.
 */
#include "shell/page_bridge.h"

#include <exception>

#include "core/commands/dispatcher.h"
#include "shell/asset_scheme.h"
#include "shell/main_loop.h"
#include "shell/shell_script.h"
#if TRELLICK_TEST_HOOKS
#include "shell/test_probe.h"
#endif

namespace trellick::shell {
namespace {

// Parses "shell:<family>.<command>".
bool split_shell_command(const std::string& cmd, std::string& family, std::string& command) {
  const std::string prefix = kShellCommandPrefix;
  // For example, "shell:a.b.c" gives family "a" and command "b.c", because the split is at the
  // first dot after the prefix. "shell:x" has no dot and is not a shell command.
  if (cmd.compare(0, prefix.size(), prefix) != 0) return false;
  auto dot = cmd.find('.', prefix.size());
  if (dot == std::string::npos) return false;
  family = cmd.substr(prefix.size(), dot - prefix.size());
  command = cmd.substr(dot + 1);
  return true;
}

// The commands that hand a link to the desktop's opener, which belongs to
// the main loop. They touch no file, so running them before commands still
// queued changes nothing the page can see.
bool runs_on_main_loop(const std::string& cmd) {
  return cmd == "open_codex_download" || cmd == "open_announcement_url";
}

std::string not_allowed(const std::string& cmd) {
  return "Command " + cmd + " not allowed";
}

}  // namespace

PageBridge::PageBridge(AppState& state, const AppContext& context)
    : state_(state), context_(context) {}

void PageBridge::attach(WebKitUserContentManager* manager, WebKitWebView* view, GtkWindow* window) {
  view_ = view;
  window_ = window;
  // The handler is connected for this handler name only, before it is registered with the manager.
  g_signal_connect(
      manager, (std::string("script-message-with-reply-received::") + kMessageHandlerName).c_str(),
      G_CALLBACK(&PageBridge::on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      manager, kMessageHandlerName, nullptr);
}

void PageBridge::on_page_committed() {
  // A new page starts with no listeners, large answers or known registries.
  ++page_epoch_;
  listeners_.clear();
  answers_.clear();
  registries_.forget();
}

void PageBridge::set_reply_context(JSCValue* value) {
  JSCContext* context = jsc_value_get_context(value);
  // Holds one reference to the context of the latest call and swaps it only when a call comes from
  // a different context.
  if (context == js_) return;
  if (js_) g_object_unref(js_);
  js_ = JSC_CONTEXT(g_object_ref(context));
}

void PageBridge::remember_press(const GdkEventButton& press) {
  press_ = {press.button, press.x_root, press.y_root, press.time, true};
}

gboolean PageBridge::on_message(WebKitUserContentManager*, JSCValue* value,
                                WebKitScriptMessageReply* reply, gpointer self) {
  auto* bridge = static_cast<PageBridge*>(self);
  // Only a page of the program's own origin may call (navigation elsewhere is
  // refused, so this holds for the main frame; the check covers races).
  if (!is_own_origin(webkit_web_view_get_uri(bridge->view_))) {
    bridge->reject(reply, "Calls are accepted only from the application's own pages");
    return TRUE;
  }
  if (!jsc_value_is_string(value)) {
    bridge->reject(reply, "Malformed call");
    return TRUE;
  }
  char* raw = jsc_value_to_string(value);
  auto message = parse_json(raw);
  g_free(raw);
  // The message must be a JSON object whose "cmd" is a string.
  if (!message.ok() || !message->is_object() || !message->contains("cmd") ||
      !(*message)["cmd"].is_string()) {
    bridge->reject(reply, "Malformed call");
    return TRUE;
  }
  std::optional<Json> args;
  // With no "args", the core gets nullopt, and shell commands get an empty object.
  if (auto it = message->find("args"); it != message->end()) args = *it;
  // An integer "registry" field is passed to the registries before the command runs, so a reply
  // can be built against it.
  if (auto held = json_int(*message, "registry")) bridge->registries_.acknowledge(*held);
  // Answers are made in the context the call came from; a context of the
  // shell's own would start a second script engine in this process.
  bridge->set_reply_context(value);
  bridge->handle((*message)["cmd"].get<std::string>(), std::move(args), reply);
  return TRUE;
}

void PageBridge::handle(const std::string& cmd, std::optional<Json> args,
                        WebKitScriptMessageReply* reply) {
#if TRELLICK_TEST_HOOKS
  if (TestProbe* probe = TestProbe::get()) probe->on_command(cmd);
#endif

  std::string family, command;
  if (split_shell_command(cmd, family, command)) {
    // Permissions are checked against the label of the first configured window.
    if (!context_.permissions.allows(family, command, context_.config.windows.at(0).label)) {
      reject(reply, not_allowed(cmd));
      return;
    }
    handle_shell_command(family, command, args.value_or(Json::object()), reply);
    return;
  }

  // The reply outlives this call. Each path through reply_fn releases this reference once, on the
  // main loop.
  webkit_script_message_reply_ref(reply);
  // Called once, on the command thread for synchronous commands and on a
  // worker for asynchronous ones; the answer always goes back on the main
  // loop.
  auto once = std::make_shared<std::atomic<bool>>(false);
  ReplyFn reply_fn = [this, cmd, reply, once](CommandReply result) {
    if (once->exchange(true)) return;
    if (result.rejected) {
      run_on_main([this, reply, text = std::move(result.text)] {
        reject(reply, text);
        webkit_script_message_reply_unref(reply);
      });
      return;
    }
    // A registry becomes its changes and a large answer is deflated here,
    // off the main loop.
    std::string text = registries_.wrap(std::move(result.text));
#if TRELLICK_TEST_HOOKS
    if (TestProbe* probe = TestProbe::get()) probe->on_page_text(cmd, text);
#endif
    // Only the hand-over to WebKit runs on the main loop; wrapping and preparing the text happen
    // on the replying thread.
    run_on_main([this, reply, text = prepare_page_text(std::move(text))]() mutable {
      answer(reply, std::move(text));
      webkit_script_message_reply_unref(reply);
    });
  };
  // An exception from the command becomes a rejection carrying its message, or a generic one.
  auto dispatch = [this, cmd, args = std::move(args), reply_fn]() mutable {
    try {
      dispatch_command(state_, cmd, std::move(args), reply_fn);
    } catch (const std::exception& e) {
      reply_fn(CommandReply{true, e.what()});
    } catch (...) {
      reply_fn(CommandReply{true, "Command " + cmd + " failed"});
    }
  };
  // The two link commands run here on the main loop; every other command waits in commands_ behind
  // earlier calls.
  if (runs_on_main_loop(cmd))
    dispatch();
  else
    commands_.post(std::move(dispatch));
}

void PageBridge::finish_commands() {
  // Per the header, calls already queued run to their end and later ones are dropped.
  commands_.shutdown();
}

void PageBridge::handle_shell_command(const std::string& family, const std::string& command,
                                      const Json& args, WebKitScriptMessageReply* reply) {
  // Listeners are handler ids grouped by event name, so a repeated listen adds nothing. Unlisten
  // of an unknown id leaves an empty set, which deliver_event treats as no listeners.
  if (family == "event" && (command == "listen" || command == "unlisten")) {
    auto event = json_string(args, "event");
    auto handler = json_int(args, "handler");
    if (!event || !handler) {
      reject(reply, "invalid args for command " + family + "." + command);
      return;
    }
    if (command == "listen")
      listeners_[*event].insert(*handler);
    else
      listeners_[*event].erase(*handler);
    answer(reply, {"null", {}});
    return;
  }
  if (family == "window" && command == "start_dragging") {
    // Only while the press that asked for it may still be held.
    if (press_.valid) {
      gtk_window_begin_move_drag(window_, static_cast<gint>(press_.button),
                                 static_cast<gint>(press_.x_root), static_cast<gint>(press_.y_root),
                                 press_.time);
      press_.valid = false;
    }
    answer(reply, {"null", {}});
    return;
  }
  if (family == "window" && command == "internal_toggle_maximize") {
    if (gtk_window_is_maximized(window_))
      gtk_window_unmaximize(window_);
    else
      gtk_window_maximize(window_);
    answer(reply, {"null", {}});
    return;
  }
  // Listed but not provided by this shell.
  reject(reply, not_allowed(kShellCommandPrefix + family + "." + command));
}

void PageBridge::answer(WebKitScriptMessageReply* reply, PageText json_text) {
  // hand_over may store a large text and pass on a reference to it instead (large_answers.h). The
  // string is made in the context of the latest call.
  const std::string handed = answers_.hand_over(std::move(json_text));
  JSCValue* value = jsc_value_new_string(js_, handed.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

void PageBridge::reject(WebKitScriptMessageReply* reply, const std::string& text) {
  webkit_script_message_reply_return_error_message(reply, text.c_str());
}

void PageBridge::deliver_event(const std::string& event, PageText payload_text) {
  auto it = listeners_.find(event);
  // With no listener or no view, the event is dropped.
  if (it == listeners_.end() || it->second.empty() || view_ == nullptr) return;
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert(&dict, "name", "s", event.c_str());
  const std::string handed = answers_.hand_over(std::move(payload_text));
  g_variant_dict_insert(&dict, "payload", "s", handed.c_str());
  // The function body gets name and payload as string arguments from the dict.
  const std::string body = std::string("window.") + kEventEntryName + "(name, payload);";
  webkit_web_view_call_async_javascript_function(view_, body.c_str(), -1, g_variant_dict_end(&dict),
                                                 nullptr, nullptr, nullptr, nullptr, nullptr);
}

void ShellEventSink::emit(const std::string& event, const Json& payload) {
  // The payload is serialized on the calling thread, not the main loop.
  emit_text(event, dump_compact(payload));
}

void ShellEventSink::emit_answer(const std::string& event, const Answer& payload) {
  emit_text(event, payload.body());
}

void ShellEventSink::emit_text(const std::string& event, std::string text) {
  // Wrapping and preparing run on the emitting thread; only delivery is posted to the main loop.
  text = bridge_->registries().wrap(std::move(text));
#if TRELLICK_TEST_HOOKS
  if (TestProbe* probe = TestProbe::get()) probe->on_page_text(event, text);
#endif
  run_on_main([bridge = bridge_, event, text = prepare_page_text(std::move(text))]() mutable {
    bridge->deliver_event(event, std::move(text));
  });
}

}  // namespace trellick::shell
