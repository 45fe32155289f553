// The floor of the start-up benchmark: the least a WebKitGTK window can do
// to show a page that calls its host once. One window of the app's size, a
// web view with one script message handler, a one-line page from memory.
// It writes the same records as the app's test probe (TRELLICK_TEST_PROBE):
// "first-command" when the page's call arrives, "first-paint" with the
// page's first contentful paint. Closing the window or SIGTERM ends it.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::FILE* probe_file = nullptr;

long long wall_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void record(const char* kind, const std::string& extra = {}) {
  if (probe_file == nullptr) return;
  std::fprintf(probe_file, "{\"kind\":\"%s\",\"wall_ms\":%lld%s}\n", kind, wall_ms(),
               extra.c_str());
  std::fflush(probe_file);
}

constexpr char kPage[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>bare</title></head>"
    "<body><p>ready</p><script>"
    "window.webkit.messageHandlers.host.postMessage(\"first\").then(function () {});"
    "</script></body></html>";

// The same observer the app's probe places in its page.
constexpr char kPaintTiming[] = R"js(
(function () {
  var handler = window.webkit.messageHandlers.timing;
  new PerformanceObserver(function (list) {
    list.getEntries().forEach(function (entry) {
      if (entry.name === "first-contentful-paint")
        handler.postMessage(String(Math.floor(performance.timeOrigin + entry.startTime)));
    });
  }).observe({ type: "paint", buffered: true });
})();
)js";

gboolean on_call(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                 gpointer) {
  static bool seen = false;
  if (!seen) record("first-command");
  seen = true;
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "ok");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

void on_timing(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  record("first-paint", std::string(",\"at_ms\":") + text);
  g_free(text);
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* path = std::getenv("TRELLICK_TEST_PROBE"); path && *path)
    probe_file = std::fopen(path, "a");
  record("start");
  gtk_init(&argc, &argv);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::host", G_CALLBACK(on_call),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "host", nullptr);
  g_signal_connect(content, "script-message-received::timing", G_CALLBACK(on_timing), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "timing");
  WebKitUserScript* script =
      webkit_user_script_new(kPaintTiming, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1068, 722);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_html(view, kPage, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
