#pragma once
// Checks that an endpoint speaks the Responses API with a given key: one tiny
// non-streaming request, classified into a ProbeResult. Never touches a file,
// never takes a lock, never retries.

#include <chrono>
#include <string>

#include "core/http/http_client.h"
#include "core/probe/probe_result.h"
#include "core/providers/provider_options.h"

namespace trellick {

// The compact body with the one "Reply with the single word: ok" message.
std::string responses_probe_body(const std::string& model);

// In order: an endpoint that does not normalise (invalid_url), the native
// Anthropic host (fatal), an empty trimmed key (missing_key), a key or model
// holding control characters (unreachable, nothing sent); then POST
// "{endpoint}/responses" with the trimmed key as bearer and the trimmed model
// (the default one when empty). `limit` covers the whole exchange, from
// sending until the last body byte; a redirect is never followed, so the key
// goes only to the host that was typed. Blocks; safe from any thread.
ProbeResult probe_responses_endpoint(HttpClient& client, TestApiOptions options,
                                     std::chrono::milliseconds limit);

}  // namespace trellick
