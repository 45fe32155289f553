// Packs the page assets into a C++ source file at build time:
//   pack_assets <source root> <output .cpp> <depfile>
// The page script and the style sheet are served as single files but kept as
// several sources by concern: each has a folder (renderer/app/, renderer/style/)
// whose sources.txt lists its files in the order they are joined. The script's
// files are joined inside one strict-mode function scope, so they share their
// top-level names and nothing leaks into the page's global scope.
// Each renderer source gets every "@@kName@@" replaced by the value of
// `inline constexpr char kName[] = "...";` in src/core/settings/builtin_hosts.h,
// so the page and the core share one copy of every outside host and default.
// The bytes are Brotli-compressed; the three page scripts' CSP digests are
// computed from the bytes as served. The depfile names every file and folder
// read, so the build packs again when any of them changes. Anything that would
// ship a page with a hole in it fails the build instead: an unreadable file, an
// unknown placeholder, a folder file that its list leaves out, a source without
// its final line break, or a top-level name declared twice in the joined script.
// The shell's own scripts (renderer/shell/) are packed beside the page's
// assets, as they are, in a table of their own.

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct AssetSpec {
  const char* path;  // served path, also the path below the source root
  const char* content_type;
  // For an asset joined from several sources: the list of its parts, below
  // the source root. Otherwise null.
  const char* parts_list = nullptr;
};

constexpr AssetSpec kAssets[] = {
    {"/renderer/index.html", "text/html; charset=utf-8"},
    {"/renderer/style.css", "text/css; charset=utf-8", "renderer/style/sources.txt"},
    {"/renderer/i18n.js", "text/javascript; charset=utf-8"},
    {"/renderer/bridge.js", "text/javascript; charset=utf-8"},
    {"/renderer/app.js", "text/javascript; charset=utf-8", "renderer/app/sources.txt"},
    {"/build/icon.svg", "image/svg+xml"},
};
// The shell's own scripts (renderer/shell/): packed the same way but kept out
// of the page's asset table, since the shell places them itself.
constexpr AssetSpec kShellScripts[] = {
    {"/renderer/shell/api.js", "text/javascript; charset=utf-8"},
    {"/renderer/shell/answer-reader.js", "text/javascript; charset=utf-8"},
};
// The scripts whose digests the policy lists, in the policy's order.
constexpr const char* kDigestScripts[] = {"/renderer/bridge.js", "/renderer/i18n.js",
                                          "/renderer/app.js"};
// What a joined script's parts are wrapped in.
constexpr char kScriptOpen[] = "(function () {\n\"use strict\";\n";
constexpr char kScriptClose[] = "})();\n";

[[noreturn]] void fail(const std::string& message) {
  std::cerr << "pack_assets: " << message << "\n";
  std::exit(1);
}

// Every file and folder the output depends on, for the depfile.
std::vector<fs::path> g_inputs;

std::string read_file(const fs::path& path) {
  g_inputs.push_back(path);
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A C string literal body with only the escapes a host name could need.
std::string unescape_literal(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      ++i;
      if (text[i] != '\\' && text[i] != '"') fail("unsupported escape in builtin_hosts.h");
    }
    out += text[i];
  }
  return out;
}

std::map<std::string, std::string> read_constants(const fs::path& header) {
  static const std::regex line(
      R"re(^\s*inline constexpr char (k[A-Za-z0-9_]+)\[\] = "((?:[^"\\]|\\.)*)";)re");
  std::map<std::string, std::string> values;
  std::istringstream in(read_file(header));
  for (std::string text; std::getline(in, text);) {
    std::smatch m;
    if (std::regex_search(text, m, line)) values[m[1]] = unescape_literal(m[2]);
  }
  return values;
}

std::string substitute(const std::string& text, const std::map<std::string, std::string>& values,
                       const std::string& where) {
  static const std::regex placeholder(R"(@@(k[A-Za-z0-9_]+)@@)");
  std::string out;
  auto last = text.cbegin();
  for (std::sregex_iterator it(text.begin(), text.end(), placeholder), end; it != end; ++it) {
    auto found = values.find((*it)[1]);
    if (found == values.end()) fail(where + ": unknown placeholder " + it->str());
    out.append(last, (*it)[0].first);
    out += found->second;
    last = (*it)[0].second;
  }
  out.append(last, text.cend());
  return out;
}

// The file names of a parts list: one a line, "#" lines and blank lines
// skipped. Each must be a plain name with the asset's extension, listed once.
std::vector<std::string> read_parts_list(const fs::path& list, const std::string& extension) {
  std::vector<std::string> names;
  std::set<std::string> seen;
  std::istringstream in(read_file(list));
  for (std::string line; std::getline(in, line);) {
    auto first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') continue;
    std::string name = line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
        fs::path(name).extension() != extension || name.front() == '.')
      fail(list.string() + ": \"" + name + "\" is not a " + extension + " file of this folder");
    if (!seen.insert(name).second) fail(list.string() + ": " + name + " is listed twice");
    names.push_back(name);
  }
  if (names.empty()) fail(list.string() + " lists no file");
  return names;
}

// A file of the folder that the list leaves out would silently not be served.
void check_folder_is_listed(const fs::path& folder, const fs::path& list,
                            const std::vector<std::string>& names, const std::string& extension) {
  g_inputs.push_back(folder);  // a file added or removed there packs again
  std::set<std::string> listed(names.begin(), names.end());
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.front() == '.' || entry.path().extension() != extension) continue;
    if (!listed.count(name)) fail((folder / name).string() + " is not listed in " + list.string());
  }
  if (error) fail("cannot list " + folder.string() + ": " + error.message());
}

// Names declared at the start of a line: the top level of a joined part.
// Two such declarations of one name in the shared scope would let the later
// one replace the earlier without any error, so the build refuses them.
void check_top_level_names(const std::vector<std::pair<std::string, std::string>>& parts) {
  static const std::regex declaration(
      R"(^(?:(?:async\s+)?function\s*\*?\s*|(?:var|let|const|class)\s+)([A-Za-z_$][\w$]*))");
  std::map<std::string, std::string> declared_in;
  for (const auto& [where, text] : parts) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      if (!std::regex_search(line, m, declaration)) continue;
      auto [it, fresh] = declared_in.emplace(m[1], where);
      if (!fresh)
        fail(where + " declares `" + m[1].str() + "` at the top level, as " + it->second +
             " already does");
    }
  }
}

// The served bytes of an asset joined from the files that its list names.
std::string join_parts(const fs::path& root, const AssetSpec& spec,
                       const std::map<std::string, std::string>& constants) {
  const fs::path list = root / spec.parts_list;
  const std::string extension = fs::path(spec.path).extension().string();
  const std::vector<std::string> names = read_parts_list(list, extension);
  check_folder_is_listed(list.parent_path(), list, names, extension);

  std::vector<std::pair<std::string, std::string>> parts;
  for (const std::string& name : names) {
    const fs::path file = list.parent_path() / name;
    std::string text = read_file(file);
    // Without it a closing line comment would swallow the next file's first line.
    if (text.empty() || text.back() != '\n')
      fail(file.string() + " does not end with a line break");
    parts.emplace_back(file.string(), substitute(text, constants, file.string()));
  }
  const bool script = extension == ".js";
  if (script) check_top_level_names(parts);
  std::string joined = script ? kScriptOpen : "";
  for (const auto& part : parts) joined += part.second;
  if (script) joined += kScriptClose;
  return joined;
}

std::string compress(const std::string& bytes) {
  size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  if (size == 0) size = bytes.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                             bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    fail("Brotli compression failed");
  out.resize(size);
  return out;
}

std::string csp_digest(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  unsigned char b64[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'";
}

// Bodies of <script> elements without a src attribute.
std::vector<std::string> inline_scripts(const std::string& html) {
  static const std::regex script(R"(<script\b([^>]*)>([\s\S]*?)</script\s*>)", std::regex::icase);
  static const std::regex src(R"(\bsrc\s*=)", std::regex::icase);
  std::vector<std::string> bodies;
  for (std::sregex_iterator it(html.begin(), html.end(), script), end; it != end; ++it) {
    std::string attributes = (*it)[1];
    if (!std::regex_search(attributes, src)) bodies.push_back((*it)[2]);
  }
  return bodies;
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A path as a Makefile-style depfile rule spells it.
std::string depfile_path(const fs::path& path) {
  std::string out;
  for (char c : path.string()) {
    if (c == ' ' || c == '#') out += '\\';
    if (c == '$') out += '$';
    out += c;
  }
  return out;
}

// Written beside the target and renamed over it, so a failed write never
// leaves a half file that looks newer than its inputs.
void write_whole(const fs::path& target, const std::string& text) {
  const fs::path temporary = target.string() + ".tmp";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file << text;
    if (!file.flush()) fail("cannot write " + temporary.string());
  }
  std::error_code error;
  fs::rename(temporary, target, error);
  if (error) fail("cannot replace " + target.string() + ": " + error.message());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) fail("usage: pack_assets <source root> <output .cpp> <depfile>");
  const fs::path root = argv[1];
  const auto constants = read_constants(root / "src/core/settings/builtin_hosts.h");

  std::map<std::string, std::string> served;
  std::ostringstream out;
  out << "// Generated by tools/pack_assets.cpp. Do not edit.\n"
      << "#include \"app_context/app_context.h\"\n\nnamespace trellick {\nnamespace {\n\n";
  int index = 0;
  // Each asset is served as read and packed as its compressed bytes.
  auto emit = [&](const AssetSpec& spec, const std::string& bytes) {
    served[spec.path] = bytes;
    std::string packed = compress(bytes);
    out << "alignas(16) const unsigned char kAsset" << index++ << "[] = {";
    for (size_t i = 0; i < packed.size(); ++i)
      out << (i % 20 == 0 ? "\n    " : "") << static_cast<unsigned>(static_cast<uint8_t>(packed[i]))
          << ",";
    out << "\n};\n";
  };
  for (const AssetSpec& spec : kAssets) {
    std::string bytes;
    if (spec.parts_list != nullptr) {
      bytes = join_parts(root, spec, constants);
    } else {
      bytes = read_file(root / std::string(spec.path).substr(1));
      if (std::string(spec.path).rfind("/renderer/", 0) == 0)
        bytes = substitute(bytes, constants, spec.path);
    }
    emit(spec, bytes);
  }
  for (const AssetSpec& spec : kShellScripts) {
    std::string bytes = read_file(root / std::string(spec.path).substr(1));
    emit(spec, bytes);
  }
  out << "\nconst PackedAsset kPackedAssets[] = {\n";
  index = 0;
  for (const AssetSpec& spec : kAssets) {
    out << "    {" << quoted(spec.path) << ", {reinterpret_cast<const char*>(kAsset" << index
        << "), sizeof kAsset" << index << "}, " << served[spec.path].size() << ", "
        << quoted(spec.content_type) << "},\n";
    ++index;
  }
  out << "};\n\nconst PackedAsset kShellScripts[] = {\n";
  for (const AssetSpec& spec : kShellScripts) {
    out << "    {" << quoted(spec.path) << ", {reinterpret_cast<const char*>(kAsset" << index
        << "), sizeof kAsset" << index << "}, " << served[spec.path].size() << ", "
        << quoted(spec.content_type) << "},\n";
    ++index;
  }
  out << "};\n\n}  // namespace\n\nstd::span<const PackedAsset> packed_shell_scripts() {\n"
      << "  return kShellScripts;\n}\n\nconst AssetTable& packed_asset_table() {\n"
      << "  static const AssetTable table{kPackedAssets,\n      {";
  for (const char* script : kDigestScripts) out << quoted(csp_digest(served[script])) << ", ";
  out << "},\n      {";
  for (const AssetSpec& spec : kAssets) {
    std::string path = spec.path;
    if (path.size() < 5 || path.substr(path.size() - 5) != ".html") continue;
    out << "{" << quoted(path) << ", {";
    for (const std::string& body : inline_scripts(served[path]))
      out << quoted(csp_digest(body)) << ", ";
    out << "}}, ";
  }
  out << "}};\n  return table;\n}\n\n}  // namespace trellick\n";

  const fs::path target = argv[2];
  fs::create_directories(target.parent_path());
  write_whole(target, out.str());

  std::string rule = depfile_path(target) + ":";
  for (const fs::path& input : g_inputs) rule += " \\\n  " + depfile_path(input);
  const fs::path depfile = argv[3];
  fs::create_directories(depfile.parent_path());
  write_whole(depfile, rule + "\n");
  return 0;
}
