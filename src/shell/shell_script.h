#pragma once
// The script the shell places in every page of its own origin before the
// page's scripts run: the global API object window.__SHELL__ with
// core.invoke and event.listen, the event entry the shell calls, and the
// drag-region marker ("data-drag-region"). Its source is
// renderer/shell/api.js, packed into the build by tools/pack_assets.cpp.

namespace trellick::shell {

// Name of the one script message handler (window.webkit.messageHandlers.<name>).
inline constexpr char kMessageHandlerName[] = "trellick";
// Page-side function the shell calls with (event name, payload JSON text).
inline constexpr char kEventEntryName[] = "__SHELL_EVENT__";
// Prefix of the shell's own command names, e.g. "shell:event.listen".
inline constexpr char kShellCommandPrefix[] = "shell:";

inline constexpr char kShellApiScriptPath[] = "/renderer/shell/api.js";
const char* shell_api_script();

// The worker the API script reads large answers with, served at
// kAnswerReaderPath of the program's own origin (see large_answers.h);
// source renderer/shell/answer-reader.js.
inline constexpr char kAnswerReaderPath[] = "/answer-reader.js";
inline constexpr char kAnswerReaderScriptPath[] = "/renderer/shell/answer-reader.js";
const char* answer_reader_script();

}  // namespace trellick::shell
