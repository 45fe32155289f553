/*
 * Records what the core asks of the platform services and plays back answers a test chose in
 * advance. Each class guards its lists with its own mutex, so calls may come from any thread.
 * EventHub turns an emission into one server-sent event block, builds it once, and passes the same
 * string to every listener registered through subscribe.
 */
#include "harness/scripted_services.h"

namespace trellick::harness {

void ScriptedDialogs::push_answer(std::optional<std::string> path) {
  std::lock_guard<std::mutex> hold(mutex_);
  answers_.push_back(std::move(path));
}

// The request is recorded even when no answer is queued; with an empty queue the dialog counts as
// dismissed.
std::optional<std::string> ScriptedDialogs::pick_file(const DialogRequest& request) {
  std::lock_guard<std::mutex> hold(mutex_);
  requests_.push_back(request);
  if (answers_.empty()) return std::nullopt;
  std::optional<std::string> answer = std::move(answers_.front());
  answers_.pop_front();
  return answer;
}

// Lists every request so far, in the order the dialogs were asked for.
Json ScriptedDialogs::requests_json() const {
  std::lock_guard<std::mutex> hold(mutex_);
  Json list = Json::array();
  for (const DialogRequest& request : requests_) {
    Json item = Json::object();
    item["kind"] = request.kind == DialogRequest::Kind::kOpen ? "open" : "save";
    item["title"] = request.title;
    // A request without a default name gives JSON null rather than an empty string.
    item["defaultName"] = request.default_name ? Json(*request.default_name) : Json(nullptr);
    Json filters = Json::array();
    for (const DialogFilter& filter : request.filters) {
      filters.push_back(Json{{"name", filter.name}, {"extensions", filter.extensions}});
    }
    item["filters"] = std::move(filters);
    list.push_back(std::move(item));
  }
  return list;
}

Status RecordingOpener::open_url(const std::string& url) {
  std::lock_guard<std::mutex> hold(mutex_);
  opened_.push_back(url);
  // GIO's words when no application handles web links.
  if (fails_) return make_error("Operation not supported");
  return ok_status();
}

std::vector<std::string> RecordingOpener::opened() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return opened_;
}

// For event "x" and a payload whose body is {"a":1}, the block is "event: x\ndata: {"a":1}\n\n".
std::string event_stream_block(const std::string& event, const Answer& payload) {
  return "event: " + event + "\ndata: " + payload.body() + "\n\n";
}

void EventHub::emit(const std::string& event, const Json& payload) {
  emit_answer(event, payload);
}

void EventHub::emit_answer(const std::string& event, const Answer& payload) {
  // The block is built before the lock is taken and only once, however many listeners there are.
  const std::string block = event_stream_block(event, payload);
  std::lock_guard<std::mutex> hold(mutex_);
  // Listeners run with the mutex held and in ascending id order, which is subscription order.
  for (auto& [id, listener] : listeners_) listener(block);
}

uint64_t EventHub::subscribe(Listener listener) {
  std::lock_guard<std::mutex> hold(mutex_);
  // Ids start at 1 and only grow, so an id handed out is never reused.
  const uint64_t id = next_id_++;
  listeners_.emplace(id, std::move(listener));
  return id;
}

void EventHub::unsubscribe(uint64_t id) {
  std::lock_guard<std::mutex> hold(mutex_);
  listeners_.erase(id);
}

void EventHub::unsubscribe_all() {
  // Listeners are swapped out under the lock but destroyed when gone leaves scope, after the mutex
  // is released.
  std::map<uint64_t, Listener> gone;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    gone.swap(listeners_);
  }
}

}  // namespace trellick::harness
