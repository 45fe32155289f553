#pragma once
// Native open and save dialogs (GtkFileChooserNative) and the system opener
// (GIO), as the core's Dialogs and Opener services.

#include <gtk/gtk.h>

#include <memory>
#include <mutex>
#include <set>

#include "core/state/services.h"

namespace trellick::shell {

class NativeDialogs : public Dialogs {
 public:
  // The dialogs are transient for `parent` once it is set.
  void set_parent(GtkWindow* parent) { parent_ = parent; }
  // From a worker thread: shows the dialog on the main loop and waits for
  // its answer there. Never nests a main loop; called on the main thread it
  // answers "dismissed" at once rather than deadlock.
  std::optional<std::string> pick_file(const DialogRequest& request) override;
  // Once the main loop has ended: every waiting pick_file answers
  // "dismissed", and so does every later one.
  void dismiss_all();

  struct Pending;

 private:
  GtkWindow* parent_ = nullptr;
  std::mutex mutex_;
  std::set<std::shared_ptr<Pending>> pending_;
  bool closed_ = false;
};

class SystemOpener : public Opener {
 public:
  // g_app_info_launch_default_for_uri; its error text on failure.
  Status open_url(const std::string& url) override;
};

}  // namespace trellick::shell
