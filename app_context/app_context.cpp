/*
 * Unpacks the Brotli-compressed assets of the generated tables, serves them with their content
 * type, builds the Content-Security-Policy header from the table's script digests, parses semantic
 * versions and assembles the application context. The context is built from constants around an
 * asset table and keeps a pointer to that table rather than a copy, so the table must outlive it.
 * build_app_context_on_thread runs a builder on a joined pthread with a larger stack and turns
 * anything it throws into an error message, so no exception leaves that thread.
 */
#include "app_context/app_context.h"

#include <brotli/decode.h>
#include <pthread.h>

#include <charconv>
#include <exception>
#include <utility>

namespace trellick {
namespace {

// 8 MiB, the stack the builder thread gets; the error message in build_app_context_on_thread
// repeats this size, so change both together.
constexpr std::size_t kContextThreadStack = 8u * 1024u * 1024u;
// Thread names are limited to 15 bytes.
constexpr char kContextThreadName[] = "gen-app-context";

// Accepts only a whole unsigned decimal with no leading zero: "0" and "12" pass, while "", "01",
// "1x" and values beyond uint64_t fail, the last because from_chars reports out of range.
bool parse_number(std::string_view text, uint64_t& out) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), out);
  return err == std::errc() && end == text.data() + text.size();
}

// The shell commands the page needs: event listen/unlisten for
// onRegistryChanged and onLoginUrl, and dragging/maximising through the
// drag-region marker.
// The shell implements no other command of its own, so nothing else is listed.
std::vector<PagePermission> page_permission_entries() {
  return {
      {"event", "listen"},
      {"event", "unlisten"},
      {"window", "start_dragging"},
      {"window", "internal_toggle_maximize"},
  };
}

// Shared by the caller and the builder thread: it lives on the caller's stack, and the caller
// reads context and failure only after pthread_join, so no locking is needed.
struct ThreadJob {
  const AssetTable* assets;
  ContextBuilder build;
  std::optional<AppContext> context;
  std::string failure;
};

// Catches every exception so none leaves the thread function; after a throw, context stays empty
// and failure holds the message.
void* context_thread_main(void* arg) {
  auto* job = static_cast<ThreadJob*>(arg);
  pthread_setname_np(pthread_self(), kContextThreadName);
  try {
    job->context = job->build(*job->assets);
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown failure";
  }
  return nullptr;
}

}  // namespace

// A linear scan; with duplicate paths the first entry wins.
const PackedAsset* AssetTable::find(std::string_view path) const {
  for (const PackedAsset& asset : assets)
    if (asset.path == path) return &asset;
  return nullptr;
}

// The output buffer is sized from the recorded size up front, and size is in/out, so a stream that
// needs more room or decodes to fewer bytes is rejected rather than returned truncated or short.
std::optional<std::string> decompress_asset(const PackedAsset& asset) {
  std::string out(asset.size, '\0');
  std::size_t size = asset.size;
  auto result = BrotliDecoderDecompress(asset.compressed.size(),
                                        reinterpret_cast<const uint8_t*>(asset.compressed.data()),
                                        &size, reinterpret_cast<uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != asset.size) return std::nullopt;
  return out;
}

// Searches only the shell-script list, never the asset table, so these scripts cannot be reached
// through serve_packed_asset.
std::optional<std::string> shell_script_text(std::string_view path) {
  for (const PackedAsset& script : packed_shell_scripts()) {
    if (script.path == path) return decompress_asset(script);
  }
  return std::nullopt;
}

std::optional<ServedAsset> serve_packed_asset(std::string_view path) {
  const PackedAsset* asset = packed_asset_table().find(path);
  if (asset == nullptr) return std::nullopt;
  auto body = decompress_asset(*asset);
  if (!body) return std::nullopt;
  // content_type is a view into the table; it is copied here into an owned string.
  return ServedAsset{std::move(*body), std::string(asset->content_type)};
}

// With digests A and B, the result is the page policy followed by "; script-src 'self' A B", with
// one space before each digest.
std::string content_security_policy() {
  std::string policy = kPageContentSecurityPolicy;
  policy += "; script-src 'self'";
  for (const std::string& digest : packed_asset_table().script_digests) policy += " " + digest;
  return policy;
}

bool PagePermissions::allows(std::string_view family, std::string_view command,
                             std::string_view window_label) const {
  for (const PagePermission& entry : entries) {
    // The only pattern in use is the literal label; "*" would match any window.
    bool window_ok = entry.window_pattern == "*" || entry.window_pattern == window_label;
    if (entry.family == family && entry.command == command && window_ok) return true;
  }
  return false;
}

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  // '+' is split off before '-', so a hyphen inside build metadata is never taken as the start of
  // a pre-release. For "1.2.3-rc.1+b.5", build_metadata becomes "b.5", pre_release becomes "rc.1"
  // and "1.2.3" is left to parse.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    version.build_metadata = std::string(text.substr(plus + 1));
    if (version.build_metadata.empty()) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(text.substr(dash + 1));
    if (version.pre_release.empty()) return std::nullopt;
    text = text.substr(0, dash);
  }
  auto first = text.find('.');
  auto second = first == std::string_view::npos ? first : text.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  if (!parse_number(text.substr(0, first), version.major) ||
      !parse_number(text.substr(first + 1, second - first - 1), version.minor) ||
      !parse_number(text.substr(second + 1), version.patch))
    return std::nullopt;
  return version;
}

AppContext build_app_context(const AssetTable& assets) {
  AppContext context;
  context.config.windows.push_back(WindowDefinition{});
  context.config.content_security_policy = kPageContentSecurityPolicy;
  context.package.name = context.config.product_name;
  context.package.version = *parse_semantic_version(context.config.version);
  context.package.authors = "Trellick developers";
  context.package.description = "Desktop account manager for the Codex CLI";
  context.package.package_name = "trellick-desktop";
  // A missing icon leaves svg unset, and one that does not decompress leaves it empty.
  if (const PackedAsset* icon = assets.find("/build/icon.svg"))
    context.icon.svg = decompress_asset(*icon).value_or(std::string());
  context.assets = &assets;
  context.permissions.entries = page_permission_entries();
  return context;
}

ContextThreadResult build_app_context_on_thread(const AssetTable& assets, ContextBuilder build) {
  ContextThreadResult result;
  ThreadJob job{&assets, build, std::nullopt, {}};
  pthread_attr_t attr;
  pthread_t thread;
  bool started = pthread_attr_init(&attr) == 0 &&
                 pthread_attr_setstacksize(&attr, kContextThreadStack) == 0 &&
                 pthread_create(&thread, &attr, context_thread_main, &job) == 0;
  // The attributes are only needed by pthread_create, so they are released whether or not the
  // thread started.
  pthread_attr_destroy(&attr);
  if (!started) {
    result.error = {true, "unable to create thread with 8MiB stack"};
    return result;
  }
  // Blocks until the builder returns; job lives in this stack frame, so it must stay alive until
  // the thread is done with it.
  pthread_join(thread, nullptr);
  // An empty context after a successful start means the builder threw. thread_failed stays false,
  // which tells this case apart from a thread that never ran.
  if (!job.context) {
    result.error = {false,
                    "the generated application context failed during its creation: " + job.failure};
    return result;
  }
  result.context = std::move(job.context);
  return result;
}

}  // namespace trellick
