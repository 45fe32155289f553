#pragma once
// The harness's HTTP interface as a function from a request to its response,
// kept apart from the sockets so it can be exercised directly.
//
//   POST /invoke/<command>   the dispatcher's answer (200) or {"rejected"} (400)
//   POST /bridge             a call as the shell's page script posts it; the
//                            answer as the shell hands it back (200), or the
//                            rejection text (400)
//   POST /dialogs            queue the next dialog answer (204)
//   GET  /dialogs/requests   the dialogs asked for so far
//   GET  /opened             the URLs handed to the opener so far
//   GET  /renderer/..., /build/icon.svg   the packed assets
// GET /events is a stream and is served by the connection itself.

#include <functional>

#include <boost/beast/http.hpp>

#include "core/state/app_state.h"
#include "harness/scripted_services.h"
#include "harness/sync_runner.h"

namespace trellick::harness {

using Request = boost::beast::http::request<boost::beast::http::string_body>;
using Response = boost::beast::http::response<boost::beast::http::string_body>;
// Called exactly once, possibly on another thread (an asynchronous command).
using Respond = std::function<void(Response)>;

struct Harness {
  AppState& state;
  SyncRunner& sync;
  ScriptedDialogs& dialogs;
  RecordingOpener& opener;
};

// Whether a request was meant for the harness listening on 127.0.0.1:port:
// its Host is exactly "127.0.0.1:<port>" and an Origin, when sent, is
// "http://127.0.0.1:<port>". Anything else is a page elsewhere (or a name
// rebound to the loopback address) reaching for the harness; it is answered
// by refusal_for_foreign_request and never dispatched.
bool is_own_request(const Request& request, uint16_t port);
// 403 with {"error": "..."} naming what did not match.
Response refusal_for_foreign_request(const Request& request, uint16_t port);

// True for GET /events.
bool is_event_stream_request(const Request& request);
void handle_request(Harness& harness, const Request& request, Respond respond);

}  // namespace trellick::harness
