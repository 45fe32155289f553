#pragma once
// The platform services the core asks of its shell: native file dialogs, the
// system opener, and events to the page. The app supplies WebKitGTK/GIO
// versions; tests and the harness supply scripted ones.

#include <optional>
#include <string>
#include <vector>

#include "core/answers/answer.h"
#include "core/util/json.h"
#include "core/util/result.h"

namespace trellick {

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct DialogRequest {
  enum class Kind { kOpen, kSave } kind = Kind::kOpen;
  std::string title;
  std::optional<std::string> default_name;  // save dialogs only
  std::vector<DialogFilter> filters;
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Blocks the calling worker thread (never the main thread) until the user
  // answers; nothing when dismissed.
  virtual std::optional<std::string> pick_file(const DialogRequest& request) = 0;
};

class Opener {
 public:
  virtual ~Opener() = default;
  // Hands a URL to the system browser without waiting for it.
  virtual Status open_url(const std::string& url) = 0;
};

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Sends an event to every page; may be called from any thread.
  virtual void emit(const std::string& event, const Json& payload) = 0;
  // The same for a payload that may be written text already (the registry's).
  // Sinks that pass text on should override this: the default reads the text
  // back into a value.
  virtual void emit_answer(const std::string& event, const Answer& payload) {
    emit(event, payload.value());
  }
};

}  // namespace trellick
