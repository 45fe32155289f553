#pragma once
// The fixed description of the application the shell needs before it opens
// anything, and the packed page assets served from the program's own origin.
// GTK-free: the harness serves the same assets.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trellick {

struct ServedAsset {
  std::string body;  // decompressed bytes
  std::string content_type;
};

// The decompressed asset at `path` ("/renderer/index.html", "/build/icon.svg"),
// or nothing when the table has no such asset.
std::optional<ServedAsset> serve_packed_asset(std::string_view path);
// The Content-Security-Policy header value served with every asset.
std::string content_security_policy();

}  // namespace trellick
