// Packs the page assets into a C++ source file at build time:
//   pack_assets <source root> <output .cpp>
// Each renderer source first gets every "@@kName@@" replaced by the value of
// `inline constexpr char kName[] = "...";` in src/core/settings/builtin_hosts.h,
// so the page and the core share one copy of every outside host. The bytes
// are Brotli-compressed; the three page scripts' CSP digests are computed
// from the bytes as served. Any unreadable file or unknown placeholder fails
// the build rather than shipping a page with a hole in it.

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct AssetSpec {
  const char* path;  // served path, also the path below the source root
  const char* content_type;
};

constexpr AssetSpec kAssets[] = {
    {"/renderer/index.html", "text/html; charset=utf-8"},
    {"/renderer/style.css", "text/css; charset=utf-8"},
    {"/renderer/i18n.js", "text/javascript; charset=utf-8"},
    {"/renderer/bridge.js", "text/javascript; charset=utf-8"},
    {"/renderer/app.js", "text/javascript; charset=utf-8"},
    {"/build/icon.svg", "image/svg+xml"},
};
// The scripts whose digests the policy lists, in the policy's order.
constexpr const char* kDigestScripts[] = {"/renderer/bridge.js", "/renderer/i18n.js",
                                          "/renderer/app.js"};

[[noreturn]] void fail(const std::string& message) {
  std::cerr << "pack_assets: " << message << "\n";
  std::exit(1);
}

std::string read_file(const std::filesystem::path& path) {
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

std::map<std::string, std::string> read_constants(const std::filesystem::path& header) {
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) fail("usage: pack_assets <source root> <output .cpp>");
  const std::filesystem::path root = argv[1];
  const auto constants = read_constants(root / "src/core/settings/builtin_hosts.h");

  std::map<std::string, std::string> served;
  std::ostringstream out;
  out << "// Generated by tools/pack_assets.cpp. Do not edit.\n"
      << "#include \"app_context/app_context.h\"\n\nnamespace trellick {\nnamespace {\n\n";
  int index = 0;
  for (const AssetSpec& spec : kAssets) {
    std::string bytes = read_file(root / std::string(spec.path).substr(1));
    if (std::string(spec.path).rfind("/renderer/", 0) == 0)
      bytes = substitute(bytes, constants, spec.path);
    served[spec.path] = bytes;
    std::string packed = compress(bytes);
    out << "alignas(16) const unsigned char kAsset" << index++ << "[] = {";
    for (size_t i = 0; i < packed.size(); ++i)
      out << (i % 20 == 0 ? "\n    " : "") << static_cast<unsigned>(static_cast<uint8_t>(packed[i]))
          << ",";
    out << "\n};\n";
  }
  out << "\nconst PackedAsset kPackedAssets[] = {\n";
  index = 0;
  for (const AssetSpec& spec : kAssets) {
    out << "    {" << quoted(spec.path) << ", {reinterpret_cast<const char*>(kAsset" << index
        << "), sizeof kAsset" << index << "}, " << served[spec.path].size() << ", "
        << quoted(spec.content_type) << "},\n";
    ++index;
  }
  out << "};\n\n}  // namespace\n\nconst AssetTable& packed_asset_table() {\n"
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

  const std::filesystem::path target = argv[2];
  std::filesystem::create_directories(target.parent_path());
  const std::string text = out.str();
  std::ofstream file(target, std::ios::binary | std::ios::trunc);
  file << text;
  if (!file.flush()) fail("cannot write " + target.string());
  return 0;
}
