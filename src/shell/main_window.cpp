/*
 * Builds the single main window. The web context gets its own data and cache directories and the
 * asset scheme, and a content manager injects the shell API script into top-frame pages of the
 * program's own origin. The web view's settings, the GTK window's size, icon and colour come from
 * the first window definition. Signal handlers keep navigation on the own origin, tell the bridge
 * about commits and presses, reload a crashed page and close on Ctrl+Q or Ctrl+W. Destroying the
 * window ends the GTK main loop, and the window and view are handed back.
 */
#include "shell/main_window.h"

#include <cstdio>
#include <string>

#include "shell/asset_scheme.h"
#include "shell/page_bridge.h"
#include "shell/shell_script.h"
#if TRELLICK_TEST_HOOKS
#include "shell/test_probe.h"
#endif
#include "shell/window_icons.h"

namespace trellick::shell {
namespace {

// "#rrggbb" needs 7 characters plus the NUL, hence 8; alpha is left out. Red 255, green 128 and
// blue 0 give "#ff8000".
std::string hex_colour(const Rgba& c) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", c.red, c.green, c.blue);
  return text;
}

WebKitWebContext* make_web_context(LargeAnswers& answers) {
  const std::string data_dir = std::string(g_get_user_data_dir()) + "/trellick";
  const std::string cache_dir = std::string(g_get_user_cache_dir()) + "/trellick";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  // The context keeps its own reference to the data manager, so only this function's reference is
  // dropped here.
  g_object_unref(data);
  // One small page from memory. Not DOCUMENT_VIEWER: with no memory cache the
  // scripts the preload scanner fetched are dropped and fetched again from
  // the asset scheme when the parser reaches them. The moderate caches of
  // this model cost nothing measurable for a page this size.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  // The scheme handler keeps a pointer into the bridge's LargeAnswers, which must therefore
  // outlive this context.
  register_asset_scheme(context, &answers);
  return context;
}

// Navigation stays on the program's own origin; new windows are never opened.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  // Requests to open a new window are refused outright.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // A navigation to any other origin, or one without a URI, is ignored and the page stays where
    // it was.
    if (!is_own_origin(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  // FALSE leaves every other decision to WebKit's default handling.
  return FALSE;
}

// Returning no view turns down every request to create one.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

void on_load_changed([[maybe_unused]] WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  // On each commit the bridge is told that a new page has replaced the old one.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<PageBridge*>(data)->on_page_committed();
#if TRELLICK_TEST_HOOKS
  TestProbe* probe = TestProbe::get();
  if (event == WEBKIT_LOAD_FINISHED && probe) {
    probe->record("load-finished", {{"uri", webkit_web_view_get_uri(view)}});
    probe->on_page_loaded(view);
  }
#endif
}

#if TRELLICK_TEST_HOOKS
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
  if (TestProbe* probe = TestProbe::get())
    probe->record("load-failed", {{"uri", uri ? uri : ""}, {"error", error->message}});
  // FALSE lets WebKit go on with its own handling of the failure.
  return FALSE;
}
#endif

gboolean on_button_press(GtkWidget*, GdkEventButton* press, gpointer data) {
  static_cast<PageBridge*>(data)->remember_press(*press);
  return FALSE;  // the page still gets the press
}

// A crashed page is loaded again, a few times at most, so a page that
// crashes at once does not spin.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
  // The count is static, so it is shared by every view and never reset: the first three
  // terminations reload, and later ones leave the view as it is.
  static int reloads = 0;
  if (reloads++ < 3) webkit_web_view_reload(view);
}

gboolean on_key_press(GtkWidget* window, GdkEventKey* key, gpointer) {
  // The keyvals are the lowercase q and w, checked together with the Control modifier.
  if ((key->state & GDK_CONTROL_MASK) && (key->keyval == GDK_KEY_q || key->keyval == GDK_KEY_w)) {
    // Destroying the window fires its "destroy" handler, gtk_main_quit, and returning TRUE keeps
    // the key from the page.
    gtk_widget_destroy(window);
    return TRUE;
  }
  return FALSE;
}

// The sizes rendered when the program was built: nothing to rasterise here,
// and the window manager's icon property stays small.
void set_icon(GtkWindow* window) {
  GList* icons = nullptr;
  for (const WindowIconImage& image : window_icon_images()) {
    // Each pixbuf wraps the image bytes in place, with no copy and no free function. The row
    // stride is size × 4 for RGBA, so a 32-pixel icon has 128-byte rows.
    icons = g_list_append(
        icons, gdk_pixbuf_new_from_data(image.rgba, GDK_COLORSPACE_RGB, TRUE, 8, image.size,
                                        image.size, image.size * 4, nullptr, nullptr));
  }
  // The window takes its own references to the pixbufs, so the list and this function's references
  // are released right after.
  gtk_window_set_icon_list(window, icons);
  g_list_free_full(icons, g_object_unref);
}

}  // namespace

MainWindow open_main_window(const AppContext& context, PageBridge& bridge) {
  // at(0) throws if the configuration defines no window.
  const WindowDefinition& def = context.config.windows.at(0);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The allow list limits the injected script to pages of the program's own origin.
  const char* allow[] = {"trellick://localhost/*", nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(shell_api_script(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  // Console messages reach standard output only for the window tests.
  bool console_to_stdout = false;
#if TRELLICK_TEST_HOOKS
  if (TestProbe* probe = TestProbe::get()) {
    probe->watch_paint_timing(content);
    console_to_stdout = probe->watches_page();
  }
#endif

  WebKitWebContext* web_context = make_web_context(bridge.large_answers());
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                            "user-content-manager", content, nullptr));
  // The view now holds its own references to the context and the content manager.
  g_object_unref(web_context);
  g_object_unref(content);

  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, console_to_stdout);

  // Each channel is scaled from 0–255 to 0–1: 128 becomes about 0.502.
  GdkRGBA background{def.background.red / 255.0, def.background.green / 255.0,
                     def.background.blue / 255.0, def.background.alpha / 255.0};
  webkit_web_view_set_background_color(view, &background);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), def.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), def.width, def.height);
  // Zeroed so that only the two minimum fields carry values, and GDK_HINT_MIN_SIZE makes only
  // those count.
  GdkGeometry limits{};
  limits.min_width = def.min_width;
  limits.min_height = def.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &limits, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window), def.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window), def.decorated);
  set_icon(GTK_WINDOW(window));

  GtkCssProvider* css = gtk_css_provider_new();
  // The GTK window behind the view is painted in the same colour as the view's background.
  const std::string rule = "window { background-color: " + hex_colour(def.background) + "; }";
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  // The bridge is attached before any signal that calls it is connected and before the first page
  // loads.
  bridge.attach(webkit_web_view_get_user_content_manager(view), view, GTK_WINDOW(window));
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &bridge);
#if TRELLICK_TEST_HOOKS
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
#endif
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), &bridge);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_press), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, origin_url(def.start_page).c_str());
  gtk_widget_show_all(window);
  // The view lives inside the window, so destroying the window also destroys the view.
  return {GTK_WINDOW(window), view};
}

}  // namespace trellick::shell
