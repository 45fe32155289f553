/*
 * Answers every request of the trellick scheme. Three cases are checked in order: the answer
 * reader script, one-time large answers under /answer/, and the packed assets. Each case is served
 * only for URIs of the program's own origin, and anything else gets a plain 404. Asset responses
 * carry the content security policy, while answer bytes are marked no-store.
 */
#include "shell/asset_scheme.h"

#include <cstring>

#include "app_context/app_context.h"
#include "shell/large_answers.h"
#include "shell/shell_script.h"
#if TRELLICK_TEST_HOOKS
#include "shell/test_probe.h"
#endif

namespace trellick::shell {
namespace {

// The body is static, so the memory stream needs no free function. The length drops the NUL: "Not
// found" is 9 bytes and sizeof gives 10.
void finish_not_found(WebKitURISchemeRequest* request) {
  static constexpr char kBody[] = "Not found";
  GInputStream* stream = g_memory_input_stream_new_from_data(kBody, sizeof kBody - 1, nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, sizeof kBody - 1);
  webkit_uri_scheme_response_set_status(response, 404, "Not Found");
  webkit_uri_scheme_response_set_content_type(response, "text/plain; charset=utf-8");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void finish_with_text(WebKitURISchemeRequest* request, std::string text, const char* content_type,
                      bool is_asset) {
  // The text moves to the heap and GBytes owns it from here; the free function deletes it once the
  // stream and response have let go of their references.
  auto* body = new std::string(std::move(text));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer data) { delete static_cast<std::string*>(data); },
      body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, content_type);
  // Headers replace the content type set above, so it is repeated here.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type);
  // Assets get the page's security policy; answer bytes are one-time data, so they are kept out of
  // every cache instead.
  if (is_asset) {
    soup_message_headers_append(headers, "Content-Security-Policy",
                                content_security_policy().c_str());
  } else {
    soup_message_headers_append(headers, "Cache-Control", "no-store");
  }
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // The reader script is matched by exact path, before the /answer/ prefix is tried.
  if (is_own_origin(uri) && path && std::string_view(path) == kAnswerReaderPath) {
    finish_with_text(request, answer_reader_script(), "text/javascript; charset=utf-8", true);
    return;
  }
  const std::string_view answer_prefix = kAnswerPathPrefix;
  if (is_own_origin(uri) && path && std::string_view(path).starts_with(answer_prefix)) {
    auto* answers = static_cast<LargeAnswers*>(data);
    // Without a LargeAnswers instance every answer path resolves to nothing and gets a 404.
    std::optional<std::string> text =
        answers ? answers->take(std::string_view(path).substr(answer_prefix.size())) : std::nullopt;
#if TRELLICK_TEST_HOOKS
    if (TestProbe* probe = TestProbe::get()) probe->record("answer", {{"kept", text.has_value()}});
#endif
    // take removes the text, so a second fetch of the same token, or a fetch after the text was
    // dropped, lands here.
    if (!text) {
      finish_not_found(request);
      return;
    }
    finish_with_text(request, std::move(*text), "application/octet-stream", false);
    return;
  }
#if TRELLICK_TEST_HOOKS
  if (TestProbe* probe = TestProbe::get()) probe->record("asset", {{"path", path ? path : ""}});
#endif
  // A URI of another origin, or one with no path, never reaches the asset table.
  auto asset = is_own_origin(uri) && path ? serve_packed_asset(path) : std::nullopt;
  if (!asset) {
    finish_not_found(request);
    return;
  }
  // The content type comes from the asset table entry found for this path.
  finish_with_text(request, std::move(asset->body), asset->content_type.c_str(), true);
}

}  // namespace

std::string origin_url(const std::string& asset_path) {
  return std::string(kOrigin) + "/" + asset_path;
}

bool is_own_origin(const char* uri) {
  if (uri == nullptr) return false;
  const std::string prefix = std::string(kOrigin) + "/";
  return std::strncmp(uri, prefix.c_str(), prefix.size()) == 0;
}

// answers is passed as user data with no destroy function, and serve dereferences it on every
// answer request, so it must outlive the context.
void register_asset_scheme(WebKitWebContext* context, LargeAnswers* answers) {
  webkit_web_context_register_uri_scheme(context, kAssetScheme, serve, answers, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
}

}  // namespace trellick::shell
