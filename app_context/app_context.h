#pragma once
// The fixed description of the application the shell needs before it opens
// anything, and the packed page assets served from the program's own origin.
// GTK-free: the harness serves the same assets.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/version.h"

namespace trellick {

struct ServedAsset {
  std::string body;  // decompressed bytes
  std::string content_type;
};

// The decompressed asset at `path` ("/renderer/index.html", "/build/icon.svg"),
// or nothing when the table has no such asset.
std::optional<ServedAsset> serve_packed_asset(std::string_view path);
// The Content-Security-Policy header value served with every asset: the
// page's policy plus a script-src that names the three page scripts by digest.
std::string content_security_policy();

// ---- The packed assets -----------------------------------------------------

// One asset as the build packed it: Brotli-compressed bytes.
struct PackedAsset {
  std::string_view path;  // with a leading "/"
  std::string_view compressed;
  std::size_t size = 0;  // uncompressed bytes
  std::string_view content_type;
};

struct AssetTable {
  std::span<const PackedAsset> assets;
  // "'sha256-<base64>'" of the bridge, translation and page-logic scripts,
  // in this order.
  std::vector<std::string> script_digests;
  // Per HTML asset, the digests of its inline scripts (empty for the page).
  std::map<std::string, std::vector<std::string>> inline_script_digests;

  const PackedAsset* find(std::string_view path) const;
};

// The table generated from renderer/ and build/icon.svg when the program was built.
const AssetTable& packed_asset_table();
// The shell's own scripts, packed from renderer/shell/ beside the table but not
// in it: the page cannot fetch them as assets; the shell places them itself.
std::span<const PackedAsset> packed_shell_scripts();
// The text of the shell script at `path` ("/renderer/shell/api.js"), or
// nothing when there is no such script or it does not decompress.
std::optional<std::string> shell_script_text(std::string_view path);
// The asset's original bytes, or nothing when its data does not decompress
// to its recorded size.
std::optional<std::string> decompress_asset(const PackedAsset& asset);

// ---- The application context ---------------------------------------------

struct Rgba {
  uint8_t red = 0, green = 0, blue = 0, alpha = 255;
};

// The one window, as the shell opens it (shell/main_window.cpp): every field
// here is applied there. What the window does not set is the window system's
// default, which is what the app wants: minimizable, maximizable and closable,
// shown and focused when created, not full screen, maximized, transparent or
// kept on top, placed by the window system.
struct WindowDefinition {
  std::string label = "main";                      // the window the page permissions name
  std::string start_page = "renderer/index.html";  // a path inside the asset table
  std::string title = "Trellick";
  int width = 1068, height = 722;
  int min_width = 620, min_height = 480;
  Rgba background{13, 16, 23, 255};  // #0d1017, shown before the page paints
  bool resizable = true;
  bool decorated = true;
};

struct AppConfig {
  std::string product_name = "Trellick";
  std::string version = kAppVersion;
  std::string identifier = "com.vexmoor.trellick-desktop";
  std::vector<WindowDefinition> windows;
  std::string content_security_policy;  // the page's policy, as its meta tag repeats it
  bool freeze_prototype = false;
  bool global_api_object = true;  // the shell defines its API object in every page
};

struct SemanticVersion {
  uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release, build_metadata;
};

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors, description, package_name;
};

// The window icon: the page icon's artwork at its drawing size. The shell
// hands the window manager smaller renderings of it made when the program was
// built (shell/window_icons.h), so none is rasterised at start-up.
struct WindowIcon {
  std::string svg;
  int width = 1024, height = 1024;
};

// One shell command the page may call, from windows whose label matches
// `window_pattern`, and only from a page of the program's own origin.
struct PagePermission {
  std::string family;
  std::string command;
  std::string window_pattern = "main";
  bool local_origin_only = true;
};

struct PagePermissions {
  std::vector<PagePermission> entries;
  bool allows(std::string_view family, std::string_view command,
              std::string_view window_label) const;
};

struct AppContext {
  AppConfig config;
  PackageInfo package;
  WindowIcon icon;
  const AssetTable* assets = nullptr;
  PagePermissions permissions;
};

// The page's policy without digests.
inline constexpr char kPageContentSecurityPolicy[] =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";

// Parses "MAJOR.MINOR.PATCH[-pre][+build]"; nothing for anything else.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// Builds the context from constants around `assets`. Cannot fail but for
// exhausted memory.
AppContext build_app_context(const AssetTable& assets);

// Runs `build` (build_app_context) on a thread of its own with an 8 MiB
// stack and waits for it. Errors: "unable to create thread with 8MiB stack"
// when the thread cannot start; "the generated application context failed
// during its creation: {e}" when building throws on that thread (the caller
// exits 101).
struct ContextThreadError {
  bool thread_failed = false;  // true: the thread could not start
  std::string message;
};
struct ContextThreadResult {
  std::optional<AppContext> context;
  ContextThreadError error;
};
using ContextBuilder = AppContext (*)(const AssetTable& assets);
ContextThreadResult build_app_context_on_thread(const AssetTable& assets,
                                                ContextBuilder build = build_app_context);

}  // namespace trellick
