#pragma once
// The window "main": a GTK window holding the web view that shows the start
// page from the program's own origin.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app_context/app_context.h"

namespace trellick::shell {

class PageBridge;

struct MainWindow {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
};

// Builds the web context (persistent data under the XDG data and cache
// directories, the asset scheme), the page scripts, the view and the window,
// and starts loading the start page. The window is shown at once, in the
// page's background colour until the page paints.
MainWindow open_main_window(const AppContext& context, PageBridge& bridge);

}  // namespace trellick::shell
