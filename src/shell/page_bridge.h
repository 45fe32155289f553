#pragma once
// The one script message handler between the page and the core. Calls of the
// program's 19 commands go to dispatch_command on the bridge's command
// thread, one after another in the order they came (the two that open links
// on the main loop); of the shell's own commands
// only those the page permissions list run, everything else is refused with
// a rejection. Every reply goes back on the main loop as JSON text that the
// page parses, a registry as its changes against one the page holds
// (page_registries.h) and a large text by reference (large_answers.h).
// Events reach the listeners of the page that registered them; a new page
// starts with none.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include <webkit2/webkit2.h>

#include "app_context/app_context.h"
#include "core/answers/page_registries.h"
#include "core/state/app_state.h"
#include "core/state/serial_queue.h"
#include "core/util/json.h"
#include "shell/large_answers.h"

namespace trellick::shell {

class PageBridge {
 public:
  PageBridge(AppState& state, const AppContext& context);

  // Registers the message handler on `manager`; `view` and `window` are the
  // main window's.
  void attach(WebKitUserContentManager* manager, WebKitWebView* view, GtkWindow* window);
  // Forgets the listeners of the previous page.
  void on_page_committed();
  // Sends an event with the compact JSON text of its payload (prepared off
  // the main loop, see large_answers.h) to the current page's listeners.
  // Main thread only.
  void deliver_event(const std::string& event, PageText payload_text);
  // The last press of a mouse button on the web view, for window dragging.
  void remember_press(const GdkEventButton& press);
  // Lets the commands already called run to their end; later calls are
  // dropped. After the main loop has ended, before the core shuts down.
  void finish_commands();
  // The texts the page fetches from /answer/ (see large_answers.h).
  LargeAnswers& large_answers() { return answers_; }
  // The registries the page was sent, for sending the next as its changes
  // (see page_registries.h). Any thread.
  PageRegistries& registries() { return registries_; }

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);
  void handle(const std::string& cmd, std::optional<Json> args, WebKitScriptMessageReply* reply);
  void handle_shell_command(const std::string& family, const std::string& command, const Json& args,
                            WebKitScriptMessageReply* reply);
  void set_reply_context(JSCValue* value);
  void answer(WebKitScriptMessageReply* reply, PageText json_text);
  void reject(WebKitScriptMessageReply* reply, const std::string& text);

  AppState& state_;
  const AppContext& context_;
  WebKitWebView* view_ = nullptr;
  GtkWindow* window_ = nullptr;
  JSCContext* js_ = nullptr;
  uint64_t page_epoch_ = 0;
  std::map<std::string, std::set<int64_t>> listeners_;
  struct Press {
    guint button = 0;
    gdouble x_root = 0, y_root = 0;
    guint32 time = 0;
    bool valid = false;
  } press_;
  LargeAnswers answers_;
  PageRegistries registries_;
  SerialQueue commands_;
};

// The core's EventSink: hands each event to the main loop for the bridge.
class ShellEventSink : public EventSink {
 public:
  explicit ShellEventSink(PageBridge* bridge) : bridge_(bridge) {}
  // The payload's text is written on the calling thread: the registry's runs
  // to megabytes and the window must not wait for it.
  void emit(const std::string& event, const Json& payload) override;
  void emit_answer(const std::string& event, const Answer& payload) override;

 private:
  void emit_text(const std::string& event, std::string text);

  PageBridge* bridge_;
};

}  // namespace trellick::shell
