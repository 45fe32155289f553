#include "core/probe/responses_probe.h"

#include "core/providers/provider_rules.h"
#include "core/settings/builtin_hosts.h"
#include "core/util/text.h"

namespace trellick {
namespace {

// C0 controls and DEL: a line break or NUL in a header could split the
// request, and nothing of the kind belongs in a key or a model id.
bool has_control_character(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

std::string control_character_text(const char* what) {
  return std::string("the ") + what +
         " contains a control character (such as a line break); nothing was sent.";
}

}  // namespace

std::string responses_probe_body(const std::string& model) {
  const Json body = {
      {"input", Json::array({{{"content", Json::array({{{"text", "Reply with the single word: ok"},
                                                        {"type", "input_text"}}})},
                              {"role", "user"}}})},
      {"model", model},
      {"stream", false}};
  return dump_compact(body);
}

ProbeResult probe_responses_endpoint(HttpClient& client, TestApiOptions options,
                                     std::chrono::milliseconds limit) {
  const std::optional<std::string> endpoint = normalize_base_url(options.base_url);
  if (!endpoint) return probe_invalid_url();
  if (is_anthropic_native_url(*endpoint)) return probe_native_anthropic();
  const std::string key = trim_unicode(options.api_key);
  if (key.empty()) return probe_missing_key();
  std::string model = trim_unicode(options.model);
  if (model.empty()) model = kDefaultProviderModel;
  if (has_control_character(key)) return probe_unreachable(control_character_text("API key"));
  if (has_control_character(model)) return probe_unreachable(control_character_text("model"));

  HttpRequest request;
  request.method = "POST";
  request.url = *endpoint + "/responses";
  request.headers = {{"Authorization", "Bearer " + key}, {"Content-Type", "application/json"}};
  request.body = responses_probe_body(model);
  request.timeout = limit;
  request.follow_redirects = false;
  const HttpResponse response = client.send(request);

  if (!response.has_status()) {
    return probe_unreachable(response.failure == HttpFailure::kTimeout ? probe_timeout_text(limit)
                                                                       : response.error);
  }
  // A body cut off by the limit, a broken connection or the size cap counts
  // as empty; the status alone still decides.
  static const std::string kNoBody;
  const std::string& body = response.failure == HttpFailure::kNone ? response.body : kNoBody;
  return classify_probe_response(response.status, body);
}

}  // namespace trellick
