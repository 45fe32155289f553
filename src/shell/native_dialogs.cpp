/*
 * Lets a worker thread ask for a file path through a GTK native file chooser, which only the main
 * loop may show. pick_file registers a shared Pending and posts show_dialog to the main loop, then
 * blocks on the Pending's condition variable. on_response or dismiss_all fills in the answer, and
 * the first answer wins. The signal handler gets its own heap-allocated shared_ptr, so the Pending
 * outlives the waiter if the dialog answers late.
 */
#include "shell/native_dialogs.h"

#include <condition_variable>

#include "shell/main_loop.h"

namespace trellick::shell {

// One dialog's answer, shared by the waiting worker and the main loop.
struct NativeDialogs::Pending {
  std::mutex mutex;
  std::condition_variable answered;
  bool done = false;
  std::optional<std::string> path;

  // Only the first call stores an answer; a response after dismiss_all, or dismiss_all after a
  // response, is ignored. Waiters are notified after the lock is released.
  void finish(std::optional<std::string> answer) {
    {
      std::lock_guard<std::mutex> hold(mutex);
      if (done) return;
      done = true;
      path = std::move(answer);
    }
    answered.notify_all();
  }
};

namespace {

using Pending = NativeDialogs::Pending;

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Takes back the heap shared_ptr that show_dialog handed to the signal, so it is freed when this
  // handler returns.
  std::unique_ptr<std::shared_ptr<Pending>> pending(static_cast<std::shared_ptr<Pending>*>(data));
  std::optional<std::string> path;
  // Cancel, close and any other response leave the path empty, which reads as "dismissed".
  if (response == GTK_RESPONSE_ACCEPT) {
    if (char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      path = file;
      g_free(file);
    }
  }
  (*pending)->finish(std::move(path));
  // Drops the reference from gtk_file_chooser_native_new, so each dialog is freed after its one
  // response.
  g_object_unref(dialog);
}

// Runs on the main loop; the dialog is modal and, once the parent is set, transient for it.
void show_dialog(GtkWindow* parent, const DialogRequest& request,
                 std::shared_ptr<Pending>* pending) {
  const bool save = request.kind == DialogRequest::Kind::kSave;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      request.title.c_str(), parent,
      save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  if (save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (request.default_name)
      gtk_file_chooser_set_current_name(chooser, request.default_name->c_str());
  } else {
    gtk_file_chooser_set_select_multiple(chooser, FALSE);
  }
  for (const DialogFilter& filter : request.filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const std::string& extension : filter.extensions)
      gtk_file_filter_add_pattern(gtk_filter, ("*." + extension).c_str());
    gtk_file_chooser_add_filter(chooser, gtk_filter);  // takes the filter
  }
  // The pointer becomes the signal's user data, and on_response deletes it.
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

std::optional<std::string> NativeDialogs::pick_file(const DialogRequest& request) {
  // Blocking here would stall the loop that has to show the dialog.
  if (on_main_thread()) return std::nullopt;
  auto pending = std::make_shared<Pending>();
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (closed_) return std::nullopt;
    // Registered before the dialog is posted, so dismiss_all can still answer a dialog whose
    // closure never runs.
    pending_.insert(pending);
  }
  run_on_main([parent = parent_, request, pending] {
    show_dialog(parent, request, new std::shared_ptr<Pending>(pending));
  });
  std::optional<std::string> path;
  {
    std::unique_lock<std::mutex> hold(pending->mutex);
    // The predicate covers an answer that arrived before the wait began, and spurious wakeups.
    pending->answered.wait(hold, [&] { return pending->done; });
    path = pending->path;
  }
  std::lock_guard<std::mutex> hold(mutex_);
  pending_.erase(pending);
  return path;
}

// Each finish takes that Pending's own mutex while mutex_ is held; pick_file never holds both at
// once.
void NativeDialogs::dismiss_all() {
  std::lock_guard<std::mutex> hold(mutex_);
  closed_ = true;
  for (const std::shared_ptr<Pending>& pending : pending_) pending->finish(std::nullopt);
}

Status SystemOpener::open_url(const std::string& url) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return ok_status();
  // Without a GError, a fixed text stands in.
  std::string text = error ? error->message : "Failed to open the link";
  if (error) g_error_free(error);
  return make_error(text);
}

}  // namespace trellick::shell
