#include "shell/shell_script.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "app_context/app_context.h"

namespace trellick::shell {
namespace {

// The packer fails the build rather than leave a script out, so a script
// that is not there is a broken build, not a state to run in.
std::string unpacked(const char* path) {
  std::optional<std::string> text = shell_script_text(path);
  if (!text) {
    std::fprintf(stderr, "trellick: the shell script %s is not in this build\n", path);
    std::abort();
  }
  return std::move(*text);
}

}  // namespace

// Unpacked once, on first use, and kept for the life of the process: WebKit
// and the asset scheme take the texts as C strings.
const char* shell_api_script() {
  static const std::string text = unpacked(kShellApiScriptPath);
  return text.c_str();
}

const char* answer_reader_script() {
  static const std::string text = unpacked(kAnswerReaderScriptPath);
  return text.c_str();
}

}  // namespace trellick::shell
