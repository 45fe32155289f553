/*
 * Writes test observations as JSON lines to the file named by TRELLICK_TEST_PROBE. It records
 * commands, the form and size of page texts, paint timing, marks and page results. A single probe
 * is made on the first get(); when the variable is unset or the file cannot be opened, get()
 * returns null and every hook is skipped. When a page loads, the probe runs a self-check script
 * and then an optional page script, and polls the page every 150 ms for new events and changed
 * text. With TRELLICK_TEST_PROBE_TIMING_ONLY=1 the page is not watched.
 */
#include "shell/test_probe.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "core/answers/page_registries.h"

namespace trellick::shell {
namespace {

int64_t wall_ms() {
  using namespace std::chrono;
  // Wall-clock milliseconds since the Unix epoch, comparable with the page's
  // performance.timeOrigin.
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Runs in the page, with the page's policy in force for everything it
// creates: the inserted inline script and eval must both be refused.
constexpr char kSelfCheck[] = R"js(
  var probe = window.__TRELLICK_PROBE__;
  if (!probe) {
    probe = { events: [] };
    Object.defineProperty(window, "__TRELLICK_PROBE__", { value: probe });
    await window.__SHELL__.event.listen("registry-changed", function (e) { probe.events.push(e.payload); });
  }
  var result = { trellick: typeof window.trellick, shell: typeof window.__SHELL__ };
  var script = document.createElement("script");
  script.textContent = "window.__probeInlineRan = true;";
  document.head.appendChild(script);
  result.inlineScriptRan = window.__probeInlineRan === true;
  result.evalRan = false;
  try { result.evalRan = (0, eval)("true") === true; } catch (e) { result.evalError = String(e); }
  async function outcome(cmd, args) {
    try { return { resolved: await window.__SHELL__.core.invoke(cmd, args) }; }
    catch (e) { return { rejected: String(e) }; }
  }
  result.closeWindow = await outcome("shell:window.close");
  result.setSize = await outcome("shell:window.set_size", { width: 10, height: 10 });
  result.dialogOpen = await outcome("shell:dialog.open");
  result.unknownCommand = await outcome("no_such_command");
  result.version = await outcome("get_app_version");
  return JSON.stringify(result);
)js";

// Gets "seen" from seen_argument and returns the events from that index on, tagged with where they
// start.
constexpr char kPoll[] = R"js(
  var probe = window.__TRELLICK_PROBE__;
  var events = probe ? probe.events.slice(seen) : [];
  return JSON.stringify({ from: seen, events: events,
                          text: document.body ? document.body.innerText : "" });
)js";

// Must match the handler name that kPaintTiming looks up.
constexpr char kTimingHandler[] = "trellickProbeTiming";

// Posts each paint entry once; "buffered" also delivers one that happened
// before the observer existed.
constexpr char kPaintTiming[] = R"js(
(function () {
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.trellickProbeTiming;
  if (!handler || typeof PerformanceObserver !== "function") return;
  try {
    new PerformanceObserver(function (list) {
      list.getEntries().forEach(function (entry) {
        handler.postMessage(JSON.stringify({ name: entry.name,
                                             at_ms: performance.timeOrigin + entry.startTime }));
      });
    }).observe({ type: "paint", buffered: true });
  } catch (e) {}
})();
)js";

// The text of the file that an environment variable names: nothing when
// the variable is unset or empty, or when the file cannot be read (then
// `error` says which).
std::optional<std::string> script_named_by(const char* variable, std::string& error) {
  const char* path = std::getenv(variable);
  // Unset or empty means no script and no error.
  if (path == nullptr || *path == '\0') return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = std::string("cannot read ") + path;
    return std::nullopt;
  }
  std::ostringstream body;
  // Reads the whole file as bytes.
  body << in.rdbuf();
  return body.str();
}

GVariant* seen_argument(size_t seen) {
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  // Passed as a double because the page receives a JavaScript number.
  g_variant_dict_insert(&dict, "seen", "d", static_cast<double>(seen));
  return g_variant_dict_end(&dict);
}

// Returns an empty string on failure, with the error text when the caller asks for it, and also
// for a result that is not a string.
std::string take_string(WebKitWebView* view, GAsyncResult* result, std::string* error) {
  GError* failure = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(view, result, &failure);
  if (!value) {
    if (error) *error = failure ? failure->message : "unknown";
    if (failure) g_error_free(failure);
    return {};
  }
  std::string text;
  if (jsc_value_is_string(value)) {
    char* raw = jsc_value_to_string(value);
    text = raw;
    g_free(raw);
  }
  g_object_unref(value);
  return text;
}

}  // namespace

TestProbe* TestProbe::get() {
  static const std::unique_ptr<TestProbe> probe = []() -> std::unique_ptr<TestProbe> {
    const char* path = std::getenv("TRELLICK_TEST_PROBE");
    if (path == nullptr || *path == '\0') return nullptr;
    // Opened for appending, so repeated runs add to one file.
    std::FILE* file = std::fopen(path, "a");
    if (file == nullptr) return nullptr;
    const char* timing_only = std::getenv("TRELLICK_TEST_PROBE_TIMING_ONLY");
    // The page is watched unless the variable is exactly "1".
    const bool watches_page = timing_only == nullptr || std::strcmp(timing_only, "1") != 0;
    return std::unique_ptr<TestProbe>(new TestProbe(file, watches_page));
  }();
  return probe.get();
}

TestProbe::~TestProbe() {
  // Stops the poll timer so it cannot fire with a destroyed probe.
  if (poll_source_) g_source_remove(poll_source_);
  std::fclose(file_);
}

void TestProbe::record(const std::string& kind, Json fields) {
  // These keys overwrite any fields of the same names. Each line is flushed at once, so the file
  // holds every line written before the process ends.
  fields["kind"] = kind;
  fields["wall_ms"] = wall_ms();
  std::string line = dump_compact(fields) + "\n";
  std::fputs(line.c_str(), file_);
  std::fflush(file_);
}

void TestProbe::on_command(const std::string& name) {
  // "first-command" is written once, before the first "command" line.
  if (!command_seen_) record("first-command", {{"name", name}});
  command_seen_ = true;
  record("command", {{"name", name}});
}

void TestProbe::on_page_text(const std::string& answering, std::string_view text) {
  const char* form = "plain";
  // A text that starts with the registry mark followed by a null base is "whole"; one with the
  // mark alone is "changes"; anything else is "plain".
  if (text.starts_with(std::string(1, kRegistryTextMark) + "{\"base\":null,")) {
    form = "whole";
  } else if (text.starts_with(kRegistryTextMark)) {
    form = "changes";
  }
  record("page-text", {{"for", answering}, {"form", form}, {"bytes", text.size()}});
}

void TestProbe::on_page_loaded(WebKitWebView* view) {
  if (!watches_page_) return;
  view_ = view;
  // Each load resets the event count and the last text, because the new page starts its own list.
  events_seen_ = 0;
  last_text_.clear();
  webkit_web_view_call_async_javascript_function(
      view, kSelfCheck, -1, nullptr, nullptr, "trellick-probe:self-check", nullptr,
      [](GObject* source, GAsyncResult* result, gpointer self) {
        auto* probe = static_cast<TestProbe*>(self);
        std::string error;
        std::string text = take_string(WEBKIT_WEB_VIEW(source), result, &error);
        auto parsed = parse_json(text);
        if (parsed.ok())
          probe->record("checks", {{"result", parsed.value()}});
        else
          probe->record("checks-failed", {{"error", error.empty() ? text : error}});
        // The optional page script runs only after the self-check has answered, so the two never
        // interleave.
        probe->run_page_script(WEBKIT_WEB_VIEW(source));
      },
      this);
  // One timer serves every later load.
  if (!poll_source_) poll_source_ = g_timeout_add(150, &TestProbe::poll_page, this);
  resize_window(view);
}

void TestProbe::resize_window(WebKitWebView* view) {
  const char* size = std::getenv("TRELLICK_TEST_WINDOW_SIZE");
  int width = 0;
  int height = 0;
  char rest = 0;
  // "800x600" reads two fields and is used. "800x600px" also reads the trailing 'p', giving 3, and
  // is ignored, as are "800" and sizes of zero or less.
  if (size == nullptr || std::sscanf(size, "%dx%d%c", &width, &height, &rest) != 2 || width <= 0 ||
      height <= 0)
    return;
  GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
  if (GTK_IS_WINDOW(window)) gtk_window_resize(GTK_WINDOW(window), width, height);
}

void TestProbe::run_page_script(WebKitWebView* view) {
  std::string error;
  const std::optional<std::string> text = script_named_by("TRELLICK_TEST_PAGE_SCRIPT", error);
  if (!text) {
    if (!error.empty()) record("script", {{"error", error}});
    return;
  }
  const std::string& script = *text;
  webkit_web_view_call_async_javascript_function(
      view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
      "trellick-probe:page-script", nullptr,
      [](GObject* source, GAsyncResult* result, gpointer self) {
        auto* probe = static_cast<TestProbe*>(self);
        std::string error;
        std::string text = take_string(WEBKIT_WEB_VIEW(source), result, &error);
        if (!error.empty()) {
          probe->record("script", {{"error", error}});
          return;
        }
        auto parsed = parse_json(text);
        // A result that is not JSON is recorded as a plain string.
        probe->record("script", {{"result", parsed.ok() ? parsed.value() : Json(text)}});
      },
      this);
}

void TestProbe::watch_paint_timing(WebKitUserContentManager* manager) {
  // The handler is connected and registered before the script that posts to it is added.
  g_signal_connect(manager, (std::string("script-message-received::") + kTimingHandler).c_str(),
                   G_CALLBACK(&TestProbe::on_timing_message), this);
  webkit_user_content_manager_register_script_message_handler(manager, kTimingHandler);
  WebKitUserScript* script =
      webkit_user_script_new(kPaintTiming, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);

  std::string error;
  const std::optional<std::string> start_script =
      script_named_by("TRELLICK_TEST_PAGE_START_SCRIPT", error);
  if (!start_script) {
    if (!error.empty()) record("start-script", {{"error", error}});
    return;
  }
  // The optional start script is also added at document start, after the paint observer.
  WebKitUserScript* start =
      webkit_user_script_new(start_script->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, start);
  webkit_user_script_unref(start);
}

void TestProbe::on_timing_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                  gpointer self) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  char* raw = jsc_value_to_string(value);
  auto parsed = parse_json(raw);
  g_free(raw);
  if (!parsed.ok() || !parsed->is_object()) return;
  // "mark" messages are recorded with their other fields. Of the paint entries, only
  // first-contentful-paint with a numeric at_ms is kept, cut to whole milliseconds.
  const std::string name = parsed->value("name", std::string());
  if (name == "mark") {
    Json fields = *parsed;
    fields.erase("name");
    static_cast<TestProbe*>(self)->record("mark", std::move(fields));
    return;
  }
  const std::optional<double> at = json_number(*parsed, "at_ms");
  if (name != "first-contentful-paint" || !at) return;
  static_cast<TestProbe*>(self)->record("first-paint", {{"at_ms", static_cast<int64_t>(*at)}});
}

gboolean TestProbe::poll_page(gpointer self) {
  auto* probe = static_cast<TestProbe*>(self);
  // view_ was set by on_page_loaded before this timer was added.
  webkit_web_view_call_async_javascript_function(
      probe->view_, kPoll, -1, seen_argument(probe->events_seen_), nullptr, "trellick-probe:poll",
      nullptr,
      [](GObject* source, GAsyncResult* result, gpointer self) {
        auto* probe = static_cast<TestProbe*>(self);
        auto parsed = parse_json(take_string(WEBKIT_WEB_VIEW(source), result, nullptr));
        if (!parsed.ok() || !parsed->is_object()) return;
        // Polls overlap when the page is slow to answer; each reply says
        // where its list starts, so no event is recorded twice or skipped.
        const Json events = parsed->value("events", Json::array());
        const auto from = json_int(*parsed, "from").value_or(0);
        for (size_t i = 0; i < events.size(); ++i) {
          // With events_seen_ = 3, a reply from 2 holding 3 events skips index 2 and records 3 and
          // 4, leaving events_seen_ at 5.
          if (from < 0 || static_cast<size_t>(from) + i != probe->events_seen_) continue;
          probe->record("event", {{"name", "registry-changed"}, {"payload", events[i]}});
          ++probe->events_seen_;
        }
        std::string text = parsed->value("text", std::string());
        // Text is recorded only when it differs from the last recorded text.
        if (text != probe->last_text_) {
          probe->last_text_ = text;
          probe->record("text", {{"text", text}});
        }
      },
      probe);
  // Keeps polling until the destructor removes the source.
  return G_SOURCE_CONTINUE;
}

}  // namespace trellick::shell
