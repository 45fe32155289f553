#pragma once
// Stand-ins for the shell's platform services: native dialogs answered from
// a queue a test fills, an opener that only records, and an event sink that
// fans each emission out to every subscribed listener (the /events streams).

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/state/services.h"
#include "core/util/json.h"

namespace trellick::harness {

class ScriptedDialogs : public Dialogs {
 public:
  // Queues the answer of the next dialog: a path, or nothing for dismissed.
  void push_answer(std::optional<std::string> path);
  std::optional<std::string> pick_file(const DialogRequest& request) override;
  // [{"kind", "title", "defaultName", "filters": [{"name", "extensions"}]}]
  Json requests_json() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::optional<std::string>> answers_;
  std::vector<DialogRequest> requests_;
};

class RecordingOpener : public Opener {
 public:
  // `fails`: every call fails as on a machine without a browser (the URL is
  // recorded all the same).
  explicit RecordingOpener(bool fails = false) : fails_(fails) {}
  Status open_url(const std::string& url) override;
  std::vector<std::string> opened() const;

 private:
  const bool fails_;
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
};

class EventHub : public EventSink {
 public:
  // Receives one complete server-sent event block ("event: ...\ndata: ...\n\n").
  using Listener = std::function<void(const std::string& block)>;
  void emit(const std::string& event, const Json& payload) override;
  void emit_answer(const std::string& event, const Answer& payload) override;
  uint64_t subscribe(Listener listener);
  void unsubscribe(uint64_t id);
  // Forgets every listener (the server does so when it stops: its listeners
  // hold the executors of its connections).
  void unsubscribe_all();

 private:
  std::mutex mutex_;
  uint64_t next_id_ = 1;
  std::map<uint64_t, Listener> listeners_;
};

// "event: {event}\ndata: {compact payload}\n\n"
std::string event_stream_block(const std::string& event, const Answer& payload);

}  // namespace trellick::harness
