#pragma once
// The program's own origin: "trellick://localhost/<asset path>", served from
// the packed asset table, registered as a secure scheme.

#include <string>

#include <webkit2/webkit2.h>

namespace trellick::shell {

inline constexpr char kAssetScheme[] = "trellick";
inline constexpr char kOrigin[] = "trellick://localhost";

// "trellick://localhost/renderer/index.html" for "renderer/index.html".
std::string origin_url(const std::string& asset_path);
// True for URLs of the program's own origin.
bool is_own_origin(const char* uri);

class LargeAnswers;

// Serves the packed assets under the program's own origin, and under
// /answer/ the texts `answers` hands over by reference. In the window tests'
// app the test probe records each request of an asset as "asset" with its
// path.
void register_asset_scheme(WebKitWebContext* context, LargeAnswers* answers);

}  // namespace trellick::shell
