/*
 * Checks the packed asset table and the generated application context against the source tree.
 * Each served asset must equal a text the test rebuilds from the files themselves: a joined asset
 * is assembled from its sources.txt list, and every @@k…@@ placeholder in a page file is filled
 * from the shared constants. read_source, with_constants and expected_served build that reference
 * text. digest_of recomputes the script hashes that the content security policy must carry. The
 * other tests pin the fixed configuration, the page permissions and semantic version parsing, and
 * check that the context is built on its own thread, with a builder's failure returned as an
 * error.
 */
#include "app_context/app_context.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <pthread.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/settings/builtin_hosts.h"

namespace trellick {
namespace {

namespace fs = std::filesystem;

// The source root is the grandparent of TRELLICK_TEST_DATA. Every asset path and listed part is
// resolved against it.
const fs::path kSourceRoot = fs::path(TRELLICK_TEST_DATA).parent_path().parent_path();

// Reads the file as raw bytes. A file that cannot be opened gives an empty string, not an error,
// so a caller that needs content must check for it.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The files that a joined asset's folder list names, in the listed order.
std::vector<fs::path> listed_parts(const std::string& folder) {
  std::vector<fs::path> parts;
  std::istringstream list(read_file(kSourceRoot / folder / "sources.txt"));
  // Blank lines and lines whose first non-blank character is # are skipped. Other lines are
  // trimmed of spaces, tabs and carriage returns at both ends: in "  first.js  \r", first is 2 and
  // the last kept character is at 9, so the substring of length 8 is "first.js".
  for (std::string line; std::getline(list, line);) {
    auto first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') continue;
    parts.push_back(kSourceRoot / folder /
                    line.substr(first, line.find_last_not_of(" \t\r") - first + 1));
  }
  return parts;
}

// The page script and the style sheet are served joined from their folders;
// the script's parts share one strict-mode function scope.
struct JoinedAsset {
  // The served path, compared exactly in read_source.
  const char* path;
  const char* folder;
  // Text placed before the first part and after the last one. For app.js this wraps the parts in
  // one strict function; for the style sheet both are empty.
  const char* open;
  const char* close;
};
const JoinedAsset kJoinedAssets[] = {
    {"/renderer/app.js", "renderer/app", "(function () {\n\"use strict\";\n", "})();\n"},
    {"/renderer/style.css", "renderer/style", "", ""},
};

// For a path listed in kJoinedAssets, the result is open, then each listed part in list order,
// then close. Any other path drops its leading '/' and is read under the source root, so
// "/build/icon.svg" reads <root>/build/icon.svg.
std::string read_source(const std::string& asset_path) {
  for (const JoinedAsset& joined : kJoinedAssets) {
    if (asset_path != joined.path) continue;
    std::string text = joined.open;
    for (const fs::path& part : listed_parts(joined.folder)) text += read_file(part);
    return text + joined.close;
  }
  return read_file(kSourceRoot / asset_path.substr(1));
}

// The shared constants a page source may name; an unknown one fails the test.
const std::map<std::string, std::string>& known_constants() {
  // Built once, on the first call, from the constants in builtin_hosts.h. A placeholder must name
  // one of these keys.
  static const std::map<std::string, std::string> values = {
      {"kAnthropicApiHost", kAnthropicApiHost},
      {"kVolcengineArkDomain", kVolcengineArkDomain},
      {"kBytePlusArkDomain", kBytePlusArkDomain},
      {"kBytePlusArkPresetUrl", kBytePlusArkPresetUrl},
      {"kExampleEndpointUrl", kExampleEndpointUrl},
      {"kShareApiBase", kShareApiBase},
      {"kShareLinkHost", kShareLinkHost},
      {"kAnnouncementsEndpoint", kAnnouncementsEndpoint},
      {"kCodexDownloadUrl", kCodexDownloadUrl},
      {"kDefaultProviderModel", kDefaultProviderModel},
      {"kDefaultReasoningEffort", kDefaultReasoningEffort},
  };
  return values;
}

// `text` as the page gets it: every shared constant named in it filled in.
std::string with_constants(const std::string& where, const std::string& text) {
  // A placeholder is @@, then a name starting with k, then @@. Capture group 1 is the name that is
  // looked up.
  static const std::regex placeholder(R"(@@(k[A-Za-z0-9_]+)@@)");
  std::string out;
  auto last = text.cbegin();
  for (std::sregex_iterator it(text.begin(), text.end(), placeholder), end; it != end; ++it) {
    auto found = known_constants().find((*it)[1]);
    // An unknown name records a failure and leaves `last` where it is. The placeholder's own text
    // is therefore copied by the next append and stays in the output.
    if (found == known_constants().end()) {
      ADD_FAILURE() << where << " names " << it->str();
      continue;
    }
    // Copies the text between the previous match and this one, then the value. With a known name
    // whose value is v, "a @@kName@@ b" becomes "a v b".
    out.append(last, (*it)[0].first);
    out += found->second;
    last = (*it)[0].second;
  }
  out.append(last, text.cend());
  return out;
}

std::string expected_served(const std::string& asset_path) {
  std::string text = read_source(asset_path);
  // rfind with position 0 is a starts-with test. Only assets under /renderer/ get their
  // placeholders filled; others, such as the icon, are expected byte for byte.
  if (asset_path.rfind("/renderer/", 0) != 0) return text;
  return with_constants(asset_path, text);
}

// Formats a CSP hash source: the SHA-256 of the bytes, base64-encoded and written as 'sha256-…'
// with the quotes. The 32-byte digest encodes to 44 characters plus the NUL that EVP_EncodeBlock
// writes, which fits in 64 bytes.
std::string digest_of(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  unsigned char b64[64];
  EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'";
}

struct AssetCase {
  const char* path;
  const char* content_type_prefix;
};
// The expected content type is checked as a prefix, so a parameter such as a charset may follow
// it.
const AssetCase kAssets[] = {
    {"/renderer/index.html", "text/html"},    {"/renderer/style.css", "text/css"},
    {"/renderer/i18n.js", "text/javascript"}, {"/renderer/bridge.js", "text/javascript"},
    {"/renderer/app.js", "text/javascript"},  {"/build/icon.svg", "image/svg+xml"},
};

TEST(PackedAssets, EveryAssetRoundTrips) {
  const AssetTable& table = packed_asset_table();
  // The table must hold these six assets and no others.
  EXPECT_EQ(table.assets.size(), std::size(kAssets));
  for (const AssetCase& c : kAssets) {
    SCOPED_TRACE(c.path);
    const PackedAsset* packed = table.find(c.path);
    ASSERT_NE(packed, nullptr);
    // Stored compressed, not as plain bytes.
    EXPECT_NE(packed->compressed, std::string_view(expected_served(c.path)));
    auto served = serve_packed_asset(c.path);
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(served->body, expected_served(c.path));
    EXPECT_EQ(served->content_type.rfind(c.content_type_prefix, 0), 0u) << served->content_type;
    // A leftover "@@k" would be a placeholder the packer did not replace.
    EXPECT_EQ(served->body.find("@@k"), std::string::npos);
  }
}

TEST(PackedAssets, JoinedAssetsAreTheirListedSourcesInOrder) {
  for (const JoinedAsset& joined : kJoinedAssets) {
    SCOPED_TRACE(joined.path);
    const std::vector<fs::path> parts = listed_parts(joined.folder);
    // At least two parts, so the check of their order has something to compare.
    ASSERT_GT(parts.size(), 1u);
    const std::string served = serve_packed_asset(joined.path)->body;
    // Each part, as its file holds it after the shared constants are filled
    // in, follows the one before it.
    ASSERT_EQ(served.rfind(joined.open, 0), 0u);
    // `at` walks the served body. It starts just past the opening wrapper and moves on by each
    // part's length after substitution, so a part shrinks or grows by the difference between a
    // placeholder and its value.
    size_t at = std::string(joined.open).size();
    for (const fs::path& part : parts) {
      SCOPED_TRACE(part.string());
      std::string text = read_file(part);
      ASSERT_FALSE(text.empty());
      // Each part must end with a newline, so the next part starts on a line of its own.
      EXPECT_EQ(text.back(), '\n');
      text = with_constants(part.string(), text);
      EXPECT_EQ(served.compare(at, text.size(), text), 0);
      at += text.size();
    }
    EXPECT_EQ(served.substr(at), joined.close);
  }
}

TEST(PackedAssets, UnknownPathsAreNotServed) {
  // Lookups are exact keys. A path without its leading slash, the root, an empty path, a '..'
  // segment and a query string are each refused.
  for (const char* path : {"/renderer/missing.js", "renderer/index.html", "/", "",
                           "/renderer/../build/icon.svg", "/renderer/index.html?x=1"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(serve_packed_asset(path).has_value());
  }
}

TEST(PackedAssets, DigestsMatchTheScriptsInOrder) {
  const AssetTable& table = packed_asset_table();
  const char* scripts[] = {"/renderer/bridge.js", "/renderer/i18n.js", "/renderer/app.js"};
  // The digests are stored in the order bridge.js, i18n.js, app.js. The policy must list them in
  // the same order, right after 'self'.
  ASSERT_EQ(table.script_digests.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(scripts[i]);
    EXPECT_EQ(table.script_digests[i], digest_of(serve_packed_asset(scripts[i])->body));
  }
  // The page has no inline script.
  ASSERT_EQ(table.inline_script_digests.count("/renderer/index.html"), 1u);
  EXPECT_TRUE(table.inline_script_digests.at("/renderer/index.html").empty());

  // The assembled policy must begin with the fixed page policy and must not contain 'unsafe-eval'
  // anywhere.
  const std::string policy = content_security_policy();
  EXPECT_EQ(policy.rfind(kPageContentSecurityPolicy, 0), 0u) << policy;
  EXPECT_NE(policy.find("script-src 'self' " + table.script_digests[0] + " " +
                        table.script_digests[1] + " " + table.script_digests[2]),
            std::string::npos)
      << policy;
  EXPECT_EQ(policy.find("unsafe-eval"), std::string::npos);
}

TEST(AppContextTest, FixedValues) {
  AppContext context = build_app_context(packed_asset_table());
  EXPECT_EQ(context.config.product_name, "Trellick");
  EXPECT_EQ(context.config.identifier, "com.vexmoor.trellick-desktop");
  EXPECT_EQ(context.config.content_security_policy,
            "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:");
  ASSERT_EQ(context.config.windows.size(), 1u);
  const WindowDefinition& w = context.config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.start_page, "renderer/index.html");
  // With a leading '/' added, the window's start page must be a key of the packed table.
  EXPECT_NE(packed_asset_table().find("/" + w.start_page), nullptr);
  EXPECT_EQ(w.title, "Trellick");
  EXPECT_EQ(w.width, 1068);
  EXPECT_EQ(w.height, 722);
  EXPECT_EQ(w.min_width, 620);
  EXPECT_EQ(w.min_height, 480);
  EXPECT_EQ(w.background.red, 13);
  EXPECT_EQ(w.background.green, 16);
  EXPECT_EQ(w.background.blue, 23);
  EXPECT_EQ(w.background.alpha, 255);
  EXPECT_EQ(context.package.name, "Trellick");
  EXPECT_EQ(context.package.version.major, 0u);
  EXPECT_EQ(context.package.version.minor, 2u);
  EXPECT_EQ(context.package.version.patch, 5u);
  EXPECT_TRUE(context.package.version.pre_release.empty());
  EXPECT_NE(context.icon.svg.find("<svg"), std::string::npos);
  EXPECT_EQ(context.icon.width, 1024);
}

// The shell's own scripts are packed as their files are, and stay out of the
// page's asset table: the shell places them, the page cannot fetch them.
TEST(AppContextTest, ShellScriptsArePackedApartFromThePageAssets) {
  for (const char* path : {"/renderer/shell/api.js", "/renderer/shell/answer-reader.js"}) {
    SCOPED_TRACE(path);
    std::optional<std::string> text = shell_script_text(path);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, read_file(kSourceRoot / std::string(path).substr(1)));
    EXPECT_EQ(packed_asset_table().find(path), nullptr);
    EXPECT_FALSE(serve_packed_asset(path).has_value());
  }
  // Only these two shell scripts are packed; a page script path such as bridge.js is not one of
  // them.
  EXPECT_EQ(packed_shell_scripts().size(), 2u);
  EXPECT_FALSE(shell_script_text("/renderer/bridge.js").has_value());
}

TEST(AppContextTest, PagePermissions) {
  AppContext context = build_app_context(packed_asset_table());
  struct Case {
    const char* family;
    const char* command;
    const char* window;
    bool allowed;
  };
  // Only event listen/unlisten and the two window commands are allowed, and only on "main". The
  // same listen call from another window is refused.
  const Case cases[] = {
      {"event", "listen", "main", true},
      {"event", "unlisten", "main", true},
      {"window", "start_dragging", "main", true},
      {"window", "internal_toggle_maximize", "main", true},
      {"event", "listen", "other", false},
      {"window", "close", "main", false},
      {"window", "set_size", "main", false},
      {"dialog", "open", "main", false},
      {"http", "fetch", "main", false},
      {"opener", "open_url", "main", false},
      {"event", "emit", "main", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.family) + "." + c.command + "@" + c.window);
    EXPECT_EQ(context.permissions.allows(c.family, c.command, c.window), c.allowed);
  }
}

TEST(AppContextTest, SemanticVersions) {
  EXPECT_TRUE(parse_semantic_version("0.2.5").has_value());
  auto full = parse_semantic_version("1.20.3-beta.1+build.7");
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->minor, 20u);
  EXPECT_EQ(full->pre_release, "beta.1");
  EXPECT_EQ(full->build_metadata, "build.7");
  // The rejected forms are: too few numbers, an empty trailing number, a leading zero, an empty
  // pre-release, non-digits, and a fourth number.
  for (const char* bad : {"", "1", "1.2", "1.2.", "01.2.3", "1.2.3-", "a.b.c", "1.2.3.4"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_semantic_version(bad).has_value());
  }
}

// Where the builder ran, as it saw it.
struct BuilderThread {
  pthread_t id{};
  size_t stack_size = 0;
  std::string name;
};
// Filled by recording_builder while it runs on the builder thread, and read by the test after the
// build returns.
BuilderThread g_builder_thread;

AppContext recording_builder(const AssetTable& assets) {
  g_builder_thread.id = pthread_self();
  pthread_attr_t attr;
  // If the attributes cannot be read, stack_size stays 0 and the 8 MiB check below fails.
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &g_builder_thread.stack_size);
    pthread_attr_destroy(&attr);
  }
  // Thread names hold at most 15 characters plus NUL, so 16 bytes are enough; "gen-app-context" is
  // exactly 15.
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  g_builder_thread.name = name;
  return build_app_context(assets);
}

// Throws so the test can check that the exception's message comes back with thread_failed left
// false.
AppContext failing_builder(const AssetTable&) {
  throw std::runtime_error("no memory for the icon");
}

TEST(AppContextTest, BuiltOnItsOwnThread) {
  g_builder_thread = {};
  auto result = build_app_context_on_thread(packed_asset_table(), recording_builder);
  ASSERT_TRUE(result.context.has_value()) << result.error.message;
  EXPECT_EQ(result.context->config.windows.at(0).label, "main");
  EXPECT_FALSE(pthread_equal(g_builder_thread.id, pthread_self()));
  EXPECT_GE(g_builder_thread.stack_size, 8u * 1024u * 1024u);
  EXPECT_EQ(g_builder_thread.name, "gen-app-context");

  // A fault on that thread is the caller's error, told apart from a thread
  // that could not start.
  auto failed = build_app_context_on_thread(packed_asset_table(), failing_builder);
  EXPECT_FALSE(failed.context.has_value());
  EXPECT_FALSE(failed.error.thread_failed);
  EXPECT_EQ(failed.error.message,
            "the generated application context failed during its creation: no memory for the "
            "icon");
}

}  // namespace
}  // namespace trellick
