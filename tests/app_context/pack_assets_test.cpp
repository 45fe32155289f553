// The asset packer on small trees of its own: what it refuses to pack, and
// the depfile that makes the build pack again when a source changes.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app_context/pack_assets_tool.h"

namespace trellick {
namespace {

namespace fs = std::filesystem;

// Creates any missing parent folders and replaces the file's whole contents.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Wraps the text in single quotes for the shell and turns each embedded quote into '\'' (close,
// escaped quote, reopen). "it's" becomes 'it'\''s'.
std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

struct PackRun {
  // The packer's exit code, or -1 if popen failed or the process did not exit normally.
  int status = -1;
  std::string output;  // standard output and error
};

// A source root with everything the packer reads, the page script joined
// from two files and the style sheet from one.
class PackerTree : public ::testing::Test {
 public:
  // mkdtemp replaces the XXXXXX in place, so the pattern is copied into a writable, NUL-terminated
  // buffer. Each test gets a fresh folder.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "trellick-pack-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    ASSERT_NE(::mkdtemp(buffer.data()), nullptr);
    root_ = buffer.data();
    // Declares the one constant, kHost, so the @@kHost@@ in second.js is known to the packer.
    write(root_ / "src/core/settings/builtin_hosts.h",
          "inline constexpr char kHost[] = \"example.test\";\n");
    write(root_ / "renderer/index.html", "<!doctype html>\n");
    write(root_ / "renderer/i18n.js", "var I18N = {};\n");
    write(root_ / "renderer/bridge.js", "window.trellick = {};\n");
    write(root_ / "renderer/shell/api.js", "window.__SHELL__ = {};\n");
    write(root_ / "renderer/shell/answer-reader.js", "self.onmessage = null;\n");
    write(root_ / "build/icon.svg", "<svg/>\n");
    // Listed out of alphabetical order; both declare a local `i`, which is no
    // top-level clash.
    write(app("sources.txt"), "# the page script\nsecond.js\n\n  first.js  \n");
    write(app("first.js"), "function first() {\n  var i = 1;\n  return i;\n}\n");
    write(app("second.js"), "var host = \"@@kHost@@\";\nfunction second() {\n  var i = 2;\n}\n");
    // An unlisted hidden file. The passing pack shows it is not refused as a stray, unlike
    // stray.js.
    write(app(".first.js.swp"), "editor scratch");
    write(root_ / "renderer/style/sources.txt", "base.css\n");
    write(root_ / "renderer/style/base.css", "body {}\n");
  }
  // Errors are ignored so that cleanup cannot fail a test. The refusal test also calls this
  // directly between its cases.
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  fs::path app(const std::string& name) const { return root_ / "renderer/app" / name; }
  fs::path output() const { return root_ / "out/packed_assets.cpp"; }
  fs::path depfile() const { return root_ / "out/packed_assets.d"; }

  // Runs the packer with root, output and depfile as arguments, with standard error merged into
  // the captured output. The pipe is read to its end before pclose.
  PackRun pack() const {
    std::string command = shell_quoted(TRELLICK_PACK_ASSETS_BIN) + " " +
                          shell_quoted(root_.string()) + " " + shell_quoted(output().string()) +
                          " " + shell_quoted(depfile().string()) + " 2>&1";
    PackRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    std::array<char, 4096> chunk;
    for (size_t n; (n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0;)
      run.output.append(chunk.data(), n);
    int raw = ::pclose(pipe);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return run;
  }

  fs::path root_;
};

TEST_F(PackerTree, PacksAndNamesEveryInputInItsDepfile) {
  PackRun run = pack();
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(fs::exists(output()));
  // One rule: the output, a colon, then the inputs on continued lines (this
  // tree's paths hold no character that needs escaping).
  const std::string rule = read(depfile());
  ASSERT_EQ(rule.rfind(output().string() + ":", 0), 0u) << rule;
  std::set<std::string> inputs;
  // The words after the first colon, minus the lone backslashes that continue lines, form the set
  // of inputs.
  std::istringstream words(rule.substr(rule.find(':') + 1));
  for (std::string word; words >> word;)
    if (word != "\\") inputs.insert(word);
  // The folders too: a file added to one of them must be looked at.
  for (const char* input :
       {"src/core/settings/builtin_hosts.h", "renderer/index.html", "renderer/i18n.js",
        "renderer/bridge.js", "renderer/shell/api.js", "renderer/shell/answer-reader.js",
        "build/icon.svg", "renderer/app/sources.txt", "renderer/app/first.js",
        "renderer/app/second.js", "renderer/style/sources.txt", "renderer/style/base.css",
        "renderer/app", "renderer/style"}) {
    SCOPED_TRACE(input);
    EXPECT_EQ(inputs.count((root_ / input).string()), 1u) << rule;
  }
}

TEST_F(PackerTree, RefusesWhatWouldShipABrokenPage) {
  struct Case {
    const char* name;
    std::function<void(PackerTree&)> change;
    const char* message;
  };
  // Parts are joined into one function scope, so a top-level name declared twice, in one file or
  // across files, is refused. The locals named i inside the functions stay allowed.
  const Case cases[] = {
      {"listed file missing", [](PackerTree& t) { fs::remove(t.app("second.js")); }, "cannot read"},
      {"script left out of the list",
       [](PackerTree& t) { write(t.app("stray.js"), "function stray() {}\n"); },
       "stray.js is not listed in"},
      {"style sheet left out of the list",
       [](PackerTree& t) { write(t.root_ / "renderer/style/extra.css", "p {}\n"); },
       "extra.css is not listed in"},
      {"file listed twice",
       [](PackerTree& t) { write(t.app("sources.txt"), "first.js\nsecond.js\nfirst.js\n"); },
       "first.js is listed twice"},
      {"list names a path",
       [](PackerTree& t) { write(t.app("sources.txt"), "first.js\n../bridge.js\n"); },
       "is not a .js file of this folder"},
      {"list names another kind of file",
       [](PackerTree& t) { write(t.app("sources.txt"), "first.js\nsecond.css\n"); },
       "is not a .js file of this folder"},
      {"empty list", [](PackerTree& t) { write(t.app("sources.txt"), "# nothing yet\n\n"); },
       "lists no file"},
      {"no final line break",
       [](PackerTree& t) { write(t.app("first.js"), "function first() {}\n// the end"); },
       "first.js does not end with a line break"},
      {"function declared in two files",
       [](PackerTree& t) { write(t.app("first.js"), "function second() {}\n"); },
       "declares `second` at the top level"},
      {"variable declared twice in one file",
       [](PackerTree& t) { write(t.app("first.js"), "var host = 1;\nvar host = 2;\n"); },
       "declares `host` at the top level"},
      {"unknown placeholder in a part",
       [](PackerTree& t) { write(t.app("first.js"), "var x = \"@@kMissing@@\";\n"); },
       "first.js: unknown placeholder @@kMissing@@"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // TearDown then SetUp rebuild the tree from scratch, so one case's change never carries into
    // the next.
    TearDown();
    SetUp();
    c.change(*this);
    PackRun run = pack();
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    // Nothing written that the build could take for a finished pack.
    EXPECT_FALSE(fs::exists(output()));
    EXPECT_FALSE(fs::exists(depfile()));
  }
}

}  // namespace
}  // namespace trellick
