/*
 * Fetches the page's announcements over HTTP and always returns an answer, never an error.
 * get_announcements builds a query URL from the request's app name, version, platform and locale
 * and sends one GET. A bad URL, a timeout, no response or a non-2xx status each become an answer
 * with ok false and an empty list. A 2xx answer passes the body's "announcements" array through
 * unchanged, with a TTL clamped to 60..3600. cmd_get_announcements fills the request from the
 * settings and the locale of opts.
 */
#include "core/announcements/announcements.h"

#include <algorithm>

#include "core/http/url_query.h"
#include "core/util/text.h"

namespace trellick {
namespace {

// The failure shape still carries an empty "announcements" array, so the list can be read whatever
// the outcome.
Json failed(const std::string& error) {
  Json answer = Json::object();
  answer["ok"] = false;
  answer["error"] = error;
  answer["announcements"] = Json::array();
  return answer;
}

// A non-negative integer from json_int is used as it is. Otherwise a member stored as an unsigned
// number maps to the maximum. Anything else, such as -5, a string or no member, keeps the default
// of 300.
int64_t ttl_from_body(const Json& body) {
  int64_t ttl = kAnnouncementTtlDefault;
  if (std::optional<int64_t> given = json_int(body, "ttl_seconds"); given && *given >= 0) {
    ttl = *given;
  } else if (const Json* big = json_member(body, "ttl_seconds"); big && big->is_number_unsigned()) {
    ttl = kAnnouncementTtlMax;  // beyond int64, still a non-negative integer
  }
  // For example, 30 becomes 60, 7200 becomes 3600 and 300 stays 300.
  return std::clamp(ttl, kAnnouncementTtlMin, kAnnouncementTtlMax);
}

}  // namespace

std::string announcement_locale(const std::optional<Json>& opts) {
  std::string locale = "en";
  if (opts) {
    if (std::optional<std::string> given = json_string(*opts, "locale")) locale = *given;
  }
  // Edge cases: an empty "locale", or one such as "-CN" that starts with a separator, yields an
  // empty string rather than "en".
  const size_t cut = locale.find_first_of("-_");
  if (cut != std::string::npos) locale.resize(cut);
  return to_lower_unicode(locale);
}

Json get_announcements(HttpClient& client, const AnnouncementRequest& request) {
  Result<std::string> url = append_query_pairs(request.endpoint, {{"app", "trellick-desktop"},
                                                                  {"version", request.version},
                                                                  {"platform", request.platform},
                                                                  {"locale", request.locale}});
  // The endpoint comes from settings and may not parse as a URL; its error text becomes the
  // answer's error.
  if (!url) return failed(url.error());

  HttpRequest http;
  http.method = "GET";
  http.url = *url;
  http.timeout = request.timeout;
  // A 3xx is answered as the status it is: the endpoint is a setting, and a
  // redirect must not take the request somewhere the setting never named.
  http.follow_redirects = false;
  const HttpResponse response = client.send(http);
  // Transport failures are checked before the status, because a status means nothing when no
  // response arrived.
  if (response.failure == HttpFailure::kTimeout) {
    return failed("Announcement request failed: timed out");
  }
  if (response.failure == HttpFailure::kNoResponse) {
    return failed("Announcement request failed: " + response.error);
  }
  if (response.status < 200 || response.status > 299) {
    return failed("Announcement API returned HTTP " + std::to_string(response.status));
  }

  // An unreadable or unparsable body counts as an empty object.
  Json body = Json::object();
  // Only kNone means the body was read whole. Any other failure that still came with a 2xx status
  // leaves the body empty, giving ok true, an empty list and a TTL of 300.
  if (response.failure == HttpFailure::kNone) {
    if (Result<Json> parsed = parse_json(response.body)) body = std::move(parsed.value());
  }
  Json answer = Json::object();
  answer["ok"] = true;
  const Json* list = json_member(body, "announcements");
  // A missing or non-array "announcements" member is answered as an empty array.
  answer["announcements"] = list && list->is_array() ? *list : Json::array();
  answer["ttl_seconds"] = ttl_from_body(body);
  return answer;
}

Json cmd_get_announcements(AppState& state, const std::optional<Json>& opts) {
  AnnouncementRequest request;
  request.endpoint = state.settings.announcements_endpoint;
  request.locale = announcement_locale(opts);
  // An empty platform setting keeps the request's default platform; the version always stays the
  // built-in app version.
  if (!state.settings.platform.empty()) request.platform = state.settings.platform;
  return get_announcements(*state.http_client, request);
}

}  // namespace trellick
