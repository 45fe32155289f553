#pragma once
// Test-only observation of the running shell, compiled only into the window
// tests' variant of the app (trellick-probed, a test build): the shipped
// trellick has none of it. Active only when the
// environment variable TRELLICK_TEST_PROBE names a file: the shell then
// appends one JSON object per line to it (page loads, the assets served,
// commands, the page's self-checks, the events the page received, the page's
// text, the large answers fetched) and lets console messages through to standard output. Nothing of
// it exists for the page in a normal run: the variable is read from the process environment, which
// page content cannot set.
//
// Two more variables serve the window screenshots, and act only together
// with TRELLICK_TEST_PROBE: TRELLICK_TEST_WINDOW_SIZE ("WxH") resizes the
// window once the page has loaded, and TRELLICK_TEST_PAGE_SCRIPT names a
// file whose text runs in the page after the self-checks, as the body of an
// async function; its result (a JSON text, or its error) is recorded as
// "script".
//
// TRELLICK_TEST_PAGE_START_SCRIPT names a file whose text runs in the page at
// document start, before the page's own scripts, in every mode of the probe;
// what it posts to the timing handler (window.webkit.messageHandlers.
// trellickProbeTiming) as a JSON text {"name": "mark", "mark": ..., ...} is
// recorded as "mark" with its fields. The page benchmark times the window
// with it.
//
// TRELLICK_TEST_PROBE_TIMING_ONLY=1 (the start-up benchmark) keeps the
// records of the start, the commands, the page loads and the first paint,
// and leaves out everything else the probe adds to the page: no
// self-checks, no polling of the page's text, no page script or resize, and
// console messages stay off standard output. The app is then measured doing
// what it does without a probe, beside a bare window that records the same.

#if !TRELLICK_TEST_HOOKS
#error "the test probe belongs to test builds only"
#endif

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "core/util/json.h"

namespace trellick::shell {

class TestProbe {
 public:
  // The probe of this run, made from the environment at the first call:
  // nothing unless TRELLICK_TEST_PROBE is set and the file can be opened.
  static TestProbe* get();
  ~TestProbe();

  // False when only the timing records are wanted (TRELLICK_TEST_PROBE_TIMING_ONLY).
  bool watches_page() const { return watches_page_; }
  // Appends {"kind": kind, "wall_ms": <Unix ms>, ...fields}.
  void record(const std::string& kind, Json fields = Json::object());
  // Records a command the page called as "command" (the first one also as
  // "first-command", which the start-up benchmark reads).
  void on_command(const std::string& name);
  // Records a text on its way to the page, once its registry (if any) was
  // made its changes, as "page-text": what it answers ("for": the command
  // or the event), its "form" ("changes", "whole" for a whole registry,
  // "plain" without one) and its "bytes". Any thread.
  void on_page_text(const std::string& answering, std::string_view text);
  // After each load of the page: runs the self-checks (an inline script and
  // eval must not run; a shell command outside the page's permissions must
  // be refused), then watches the events and the text the page shows.
  void on_page_loaded(WebKitWebView* view);
  // Before the page loads: a script at document start reports the page's
  // first contentful paint, recorded as "first-paint" with the page's own
  // time of it ("at_ms", Unix ms). The start-up benchmark reads it. The
  // start script of TRELLICK_TEST_PAGE_START_SCRIPT is added here too.
  void watch_paint_timing(WebKitUserContentManager* manager);

 private:
  TestProbe(std::FILE* file, bool watches_page) : file_(file), watches_page_(watches_page) {}
  static gboolean poll_page(gpointer self);
  void resize_window(WebKitWebView* view);
  void run_page_script(WebKitWebView* view);
  static void on_timing_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                gpointer self);

  std::FILE* file_;
  bool watches_page_;
  bool command_seen_ = false;
  WebKitWebView* view_ = nullptr;
  guint poll_source_ = 0;
  std::string last_text_;
  size_t events_seen_ = 0;
};

}  // namespace trellick::shell
