/*
 * Routes each harness request by method and path, with the query and fragment cut off, to a
 * handler that answers through the Respond callback, either at once or later from the dispatcher.
 * Command calls from /invoke/ or /bridge are turned into JSON arguments plus raw text. They are
 * then posted to the SyncRunner when the command table marks them synchronous, and dispatched
 * directly otherwise. Every response built here carries Cache-Control: no-store and echoes the
 * request's HTTP version and keep-alive. /bridge shares one PageRegistries across all its calls,
 * and each post acknowledges or clears it before its command runs.
 */
#include "harness/harness_routes.h"

#include <memory>
#include <string>
#include <string_view>

#include "core/answers/page_registries.h"
#include "core/commands/command_table.h"
#include "core/commands/dispatcher.h"
#include "core/http/url_query.h"

#ifdef TRELLICK_HAVE_ASSETS
#include "app_context/app_context.h"
#endif

namespace trellick::harness {

namespace http = boost::beast::http;

namespace {

constexpr std::string_view kInvokePrefix = "/invoke/";

std::string_view path_of(const Request& request) {
  // For example, "/opened?x=1#y" gives "/opened".
  std::string_view target(request.target().data(), request.target().size());
  const size_t query = target.find_first_of("?#");
  return query == std::string_view::npos ? target : target.substr(0, query);
}

Response make_response(const Request& request, http::status status, std::string content_type,
                       std::string body) {
  Response response{status, request.version()};
  response.keep_alive(request.keep_alive());
  // An empty type leaves the header out, as the 204 answers do.
  if (!content_type.empty()) response.set(http::field::content_type, content_type);
  response.set(http::field::cache_control, "no-store");
  response.body() = std::move(body);
  response.prepare_payload();
  return response;
}

Response json_response(const Request& request, http::status status, const Json& body) {
  return make_response(request, status, "application/json", dump_compact(body));
}

Response not_found(const Request& request) {
  return json_response(request, http::status::not_found, Json{{"error", "not found"}});
}

bool is_bytes_payload(const Request& request) {
  auto type = request.find(http::field::content_type);
  if (type == request.end()) return false;
  std::string_view value(type->value().data(), type->value().size());
  // This is a prefix match, so parameters after the type still count.
  return value.rfind("application/octet-stream", 0) == 0;
}

void invoke(Harness& harness, const Request& request, std::string name, Respond respond) {
  std::optional<Json> args;
  std::optional<std::string> raw;
  // A bytes payload is not parsed: args and raw stay empty for the dispatcher.
  if (!is_bytes_payload(request)) {
    std::string text = request.body();
    // An empty or whitespace-only body is read as an empty object, so a command without arguments
    // can be posted with no body.
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) text = "{}";
    Result<Json> parsed = parse_json(text);
    if (!parsed) {
      respond(json_response(request, http::status::bad_request,
                            Json{{"rejected", "invalid JSON body: " + parsed.error()}}));
      return;
    }
    args = std::move(parsed.value());
    raw = std::move(text);
  }
  // Version and keep-alive are copied out so that reply does not depend on request, which an
  // asynchronous command may answer long after this call returns.
  const unsigned version = request.version();
  const bool keep_alive = request.keep_alive();
  auto reply = [respond, version, keep_alive](CommandReply answer) {
    Response response{answer.rejected ? http::status::bad_request : http::status::ok, version};
    response.keep_alive(keep_alive);
    response.set(http::field::content_type, "application/json");
    response.set(http::field::cache_control, "no-store");
    response.body() =
        answer.rejected ? dump_compact(Json{{"rejected", answer.text}}) : std::move(answer.text);
    response.prepare_payload();
    respond(std::move(response));
  };
  const CommandSpec* spec = find_command(name);
  // Commands the table does not know, and asynchronous ones, are dispatched on this thread right
  // away.
  if (spec != nullptr && !spec->info.async) {
    // Synchronous commands run one at a time on the dedicated thread.
    AppState& state = harness.state;
    // name, args, raw and reply are moved into the task, which outlives this call; state alone is
    // captured by reference and must outlive the task.
    harness.sync.post([&state, name = std::move(name), args = std::move(args), raw = std::move(raw),
                       reply = std::move(reply)]() mutable {
      dispatch_command(state, name, std::move(args), std::move(reply), std::move(raw));
    });
    return;
  }
  dispatch_command(harness.state, name, std::move(args), std::move(reply), std::move(raw));
}

// The registries the one page on /bridge was sent: the harness serves one
// page at a time, and a page that names no registry holds none.
PageRegistries& bridge_registries() {
  // A function-local static, built on first use and kept for the life of the program, so reply
  // lambdas may hold a reference to it.
  static PageRegistries registries;
  return registries;
}

// The shell's transport for its own page script (renderer/shell/api.js): the
// body is the text the script posts ({"cmd", "args", "registry"}), the answer
// the text the shell would hand back, a registry in it as its changes
// (core/answers/page_registries.h). Large answers are not handed over by
// reference here, and the shell's own commands answer null.
void bridge(Harness& harness, const Request& request, const Respond& respond) {
  Result<Json> posted = parse_json(request.body());
  const Json* cmd = posted ? json_member(posted.value(), "cmd") : nullptr;
  if (cmd == nullptr || !cmd->is_string()) {
    respond(make_response(request, http::status::bad_request, "text/plain",
                          "expected {\"cmd\", \"args\", \"registry\"}"));
    return;
  }
  PageRegistries& registries = bridge_registries();
  // When json_int yields a registry it is acknowledged, and otherwise forget is called; either way
  // this happens before the command runs or is answered.
  if (std::optional<int64_t> held = json_int(posted.value(), "registry")) {
    registries.acknowledge(*held);
  } else {
    registries.forget();
  }
  std::string name = cmd->get<std::string>();
  // Names with the shell: prefix are not dispatched; they answer 200 with null.
  if (name.rfind("shell:", 0) == 0) {
    respond(make_response(request, http::status::ok, "application/json", "null"));
    return;
  }
  const Json* args = json_member(posted.value(), "args");
  // Missing args become an empty object. Here raw is always the compact dump of the arguments,
  // while /invoke/ keeps the posted body text itself.
  std::optional<Json> call_args = args != nullptr ? std::optional<Json>(*args) : Json::object();
  std::optional<std::string> raw = dump_compact(*call_args);
  const unsigned version = request.version();
  const bool keep_alive = request.keep_alive();
  auto reply = [respond, version, keep_alive, &registries](CommandReply answer) {
    Response response{answer.rejected ? http::status::bad_request : http::status::ok, version};
    response.keep_alive(keep_alive);
    // Unlike /invoke/, a rejection goes back as plain text, and an accepted answer passes through
    // registries.wrap.
    response.set(http::field::content_type, answer.rejected ? "text/plain" : "application/json");
    response.set(http::field::cache_control, "no-store");
    response.body() =
        answer.rejected ? std::move(answer.text) : registries.wrap(std::move(answer.text));
    response.prepare_payload();
    respond(std::move(response));
  };
  const CommandSpec* spec = find_command(name);
  if (spec != nullptr && !spec->info.async) {
    AppState& state = harness.state;
    harness.sync.post([&state, name = std::move(name), call_args = std::move(call_args),
                       raw = std::move(raw), reply = std::move(reply)]() mutable {
      dispatch_command(state, name, std::move(call_args), std::move(reply), std::move(raw));
    });
    return;
  }
  dispatch_command(harness.state, name, std::move(call_args), std::move(reply), std::move(raw));
}

void queue_dialog_answer(Harness& harness, const Request& request, const Respond& respond) {
  Result<Json> parsed = parse_json(request.body());
  if (parsed && parsed->is_object()) {
    // A path is checked first, so a body holding both path and cancel queues the path.
    if (std::optional<std::string> path = json_string(parsed.value(), "path")) {
      harness.dialogs.push_answer(std::move(path));
      respond(make_response(request, http::status::no_content, "", ""));
      return;
    }
    // Only cancel set to true counts; false or any other value falls through to the 400.
    if (json_bool(parsed.value(), "cancel") == std::optional<bool>(true)) {
      harness.dialogs.push_answer(std::nullopt);
      respond(make_response(request, http::status::no_content, "", ""));
      return;
    }
  }
  respond(json_response(request, http::status::bad_request,
                        Json{{"error", "expected {\"path\": \"...\"} or {\"cancel\": true}"}}));
}

void serve_asset(const Request& request, std::string_view path, const Respond& respond) {
#ifdef TRELLICK_HAVE_ASSETS
  if (std::optional<ServedAsset> asset = serve_packed_asset(path)) {
    Response response =
        make_response(request, http::status::ok, asset->content_type, std::move(asset->body));
    // Only packed assets get the Content-Security-Policy header.
    response.set("Content-Security-Policy", content_security_policy());
    respond(std::move(response));
    return;
  }
#else
  (void)path;
#endif
  respond(not_found(request));
}

}  // namespace

bool is_own_request(const Request& request, uint16_t port) {
  const std::string own = "127.0.0.1:" + std::to_string(port);
  const auto host = request.find(http::field::host);
  // The Host must match exactly, so "localhost:<port>" or a trailing dot is refused.
  if (host == request.end() || std::string_view(host->value()) != own) return false;
  // A second Host header could tell another story to another parser.
  if (request.count(http::field::host) != 1) return false;
  // Every Origin field is checked, so a second Origin with another value is refused too; a request
  // with no Origin passes.
  for (const auto& field : request) {
    if (field.name() == http::field::origin && std::string_view(field.value()) != "http://" + own) {
      return false;
    }
  }
  return true;
}

Response refusal_for_foreign_request(const Request& request, uint16_t port) {
  Response response =
      json_response(request, http::status::forbidden,
                    Json{{"error", "this harness answers only requests for http://127.0.0.1:" +
                                       std::to_string(port)}});
  // The connection is closed after a refusal rather than kept open for more requests.
  response.keep_alive(false);
  return response;
}

bool is_event_stream_request(const Request& request) {
  return request.method() == http::verb::get && path_of(request) == "/events";
}

void handle_request(Harness& harness, const Request& request, Respond respond) {
  const std::string_view path = path_of(request);
  const http::verb method = request.method();
  if (method == http::verb::post && path.rfind(kInvokePrefix, 0) == 0) {
    // The command name is the rest of the path after /invoke/, passed through percent_decode.
    invoke(harness, request, percent_decode(path.substr(kInvokePrefix.size())), std::move(respond));
    return;
  }
  if (method == http::verb::post && path == "/bridge") {
    bridge(harness, request, respond);
    return;
  }
  if (method == http::verb::post && path == "/dialogs") {
    queue_dialog_answer(harness, request, respond);
    return;
  }
  if (method == http::verb::get && path == "/dialogs/requests") {
    respond(json_response(request, http::status::ok, harness.dialogs.requests_json()));
    return;
  }
  if (method == http::verb::get && path == "/opened") {
    respond(json_response(request, http::status::ok, Json(harness.opener.opened())));
    return;
  }
  // Only GET reaches the assets; any other method or path ends in the JSON 404.
  if (method == http::verb::get &&
      (path.rfind("/renderer/", 0) == 0 || path == "/build/icon.svg")) {
    serve_asset(request, path, respond);
    return;
  }
  respond(not_found(request));
}

}  // namespace trellick::harness
