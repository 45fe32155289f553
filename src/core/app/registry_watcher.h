#pragma once
// Tells the page about every change of registry.json, whoever made it (this
// program, another copy, Codex or the user). An inotify watch on the accounts
// directory (not recursive) feeds a thread of its own; every event that names
// "registry.json" is counted and restarts a quiet period, and when a period
// ends with no newer event the registry is read afresh and sent as
// "registry-changed". A burst of saves therefore gives exactly one event,
// one quiet period after its last file event.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <thread>

#include "core/state/app_state.h"
#include "core/state/services.h"
#include "core/util/result.h"

namespace trellick {

inline constexpr char kRegistryChangedEvent[] = "registry-changed";

// True when a file event's final path component is exactly "registry.json".
bool names_registry_file(std::string_view file_name);

// Reads the registry (no recovery, no lock) and emits "registry-changed"
// with its RegistryPayload. Nothing when `events` is null.
void emit_registry_changed(const std::filesystem::path& codex_home, EventSink* events);

class RegistryWatcher : public BackgroundWatcher {
 public:
  // Starts watching <codex_home>/accounts, which must exist. Errors: the
  // system's text with " (os error N)".
  static Result<std::unique_ptr<RegistryWatcher>> start(std::filesystem::path codex_home,
                                                        std::shared_ptr<EventSink> events,
                                                        std::chrono::milliseconds quiet_period);
  // Wakes the thread, waits for it and closes the descriptors. A pending
  // emission is dropped.
  ~RegistryWatcher() override;
  RegistryWatcher(const RegistryWatcher&) = delete;
  RegistryWatcher& operator=(const RegistryWatcher&) = delete;

  // How many file events named registry.json so far (only grows).
  uint64_t generation() const { return generation_.load(); }

 private:
  RegistryWatcher(std::filesystem::path codex_home, std::shared_ptr<EventSink> events,
                  std::chrono::milliseconds quiet_period, int inotify_fd, int wake_fd);
  void run();
  // Drains the inotify queue; true when some event named registry.json.
  bool drain_events();

  std::filesystem::path codex_home_;
  std::shared_ptr<EventSink> events_;
  std::chrono::milliseconds quiet_period_;
  int inotify_fd_ = -1;
  int wake_fd_ = -1;
  std::atomic<uint64_t> generation_{0};
  std::thread thread_;
};

}  // namespace trellick
