// trellick-harness: the real core (AppState, setup step, dispatcher, command
// bodies, watcher, packed assets) behind a loopback HTTP interface, for the
// page and acceptance tests.
//
//   trellick-harness --codex-home DIR [--port N] [--oauth-issuer URL]
//                    [--chatgpt-backend URL] [--login-port N]
//                    [--login-timeout-ms N] [--login-read-timeout-ms N]
//                    [--probe-timeout-ms N] [--opener-fails]

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "core/app/setup.h"
#include "core/http/http_client.h"
#include "core/settings/settings.h"
#include "core/state/app_state.h"
#include "harness/http_server.h"
#include "harness/scripted_services.h"
#include "harness/sync_runner.h"

namespace {

using namespace trellick;

// Holds the parsed command line; each optional member stays empty unless its flag was given, so
// only given flags override the settings read from the environment.
struct Options {
  std::optional<std::string> codex_home;
  uint16_t port = 0;
  std::optional<std::string> oauth_issuer;
  std::optional<std::string> chatgpt_backend;
  std::optional<uint16_t> login_port;
  std::optional<std::chrono::milliseconds> login_timeout;
  std::optional<std::chrono::milliseconds> login_read_timeout;
  std::optional<std::chrono::milliseconds> probe_timeout;
  bool opener_fails = false;
};

// Prints the problem and the full usage line to standard error and ends the process with status 2,
// which keeps bad arguments apart from the status 1 that fatal uses for failures after parsing.
[[noreturn]] void usage(const std::string& problem) {
  std::cerr << "trellick-harness: " << problem << "\n"
            << "usage: trellick-harness --codex-home DIR [--port N] [--oauth-issuer URL] "
               "[--chatgpt-backend URL] [--login-port N] [--login-timeout-ms N] "
               "[--login-read-timeout-ms N] [--probe-timeout-ms N] [--opener-fails]\n";
  std::exit(2);
}

// One day in milliseconds (24 × 3600 × 1000), the largest value any timeout flag accepts.
constexpr long kDayMs = 86400000;

// Parses a whole base-10 number and exits through usage unless it lies in [min, max]. For example,
// "--port 70000" fails the upper bound, "12x" leaves end on 'x', and an out-of-range long sets
// errno.
long parse_number(const std::string& flag, const std::string& value, long min, long max) {
  char* end = nullptr;
  errno = 0;
  const long number = std::strtol(value.c_str(), &end, 10);
  // The empty check comes first because strtol accepts "" without touching errno and leaves end on
  // the terminating NUL.
  if (value.empty() || *end != '\0' || errno != 0 || number < min || number > max) {
    usage("bad value " + value + " for " + flag);
  }
  return number;
}

// Walks argv in pairs; every flag except --opener-fails consumes the next argument as its value,
// and a flag given twice keeps its last value.
Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--opener-fails") {
      options.opener_fails = true;
      continue;
    }
    // A value-taking flag in last position, such as "--port" alone, exits here instead of reading
    // past argv.
    if (i + 1 >= argc) usage("missing value for " + flag);
    const std::string value = argv[++i];
    if (flag == "--codex-home") {
      options.codex_home = value;
    } else if (flag == "--port") {
      // The range check in parse_number makes the narrowing to uint16_t exact; 0 asks the server
      // for a free port.
      options.port = static_cast<uint16_t>(parse_number(flag, value, 0, 65535));
    } else if (flag == "--login-port") {
      options.login_port = static_cast<uint16_t>(parse_number(flag, value, 0, 65535));
    } else if (flag == "--login-timeout-ms") {
      options.login_timeout = std::chrono::milliseconds(parse_number(flag, value, 1, kDayMs));
    } else if (flag == "--login-read-timeout-ms") {
      options.login_read_timeout = std::chrono::milliseconds(parse_number(flag, value, 1, kDayMs));
    } else if (flag == "--probe-timeout-ms") {
      options.probe_timeout = std::chrono::milliseconds(parse_number(flag, value, 1, kDayMs));
    } else if (flag == "--oauth-issuer") {
      options.oauth_issuer = value;
    } else if (flag == "--chatgpt-backend") {
      options.chatgpt_backend = value;
    } else {
      usage("unknown option " + flag);
    }
  }
  return options;
}

// Exits with status 1 for failures after the options were accepted, flushing the message through
// std::endl first.
[[noreturn]] void fatal(const std::string& message) {
  std::cerr << message << std::endl;
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);

  // Every thread started from here on inherits the blocked signals, so only
  // the sigwait below receives SIGTERM and SIGINT.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // Ignoring SIGPIPE turns a write to a peer that has closed its socket into an error return
  // rather than the end of the process.
  std::signal(SIGPIPE, SIG_IGN);

  // An explicit --codex-home wins; otherwise the home comes from the environment, and a failure
  // there ends the process before any state is built.
  Result<std::filesystem::path> home = options.codex_home
                                           ? Result<std::filesystem::path>(*options.codex_home)
                                           : resolve_codex_home_from_env();
  if (!home) fatal("failed to initialize the desktop application: " + home.error());
  Result<std::shared_ptr<HttpClient>> client = make_http_client();
  if (!client) fatal("failed to initialize the desktop application: " + client.error());

  auto state = std::make_unique<AppState>();
  state->codex_home = home.value();
  state->http_client = client.value();
  state->settings = settings_from_environment();
  // Settings start from the environment and are then overridden one by one by the flags that were
  // given.
  if (options.oauth_issuer) state->settings.oauth_issuer = *options.oauth_issuer;
  if (options.chatgpt_backend) state->settings.chatgpt_backend = *options.chatgpt_backend;
  if (options.login_port) state->settings.login_port = *options.login_port;
  if (options.login_timeout) state->settings.login_timeout = *options.login_timeout;
  if (options.login_read_timeout) {
    state->settings.login_read_timeout = *options.login_read_timeout;
  }
  if (options.probe_timeout) state->settings.probe_timeout = *options.probe_timeout;
  auto dialogs = std::make_shared<harness::ScriptedDialogs>();
  auto opener = std::make_shared<harness::RecordingOpener>(options.opener_fails);
  auto events = std::make_shared<harness::EventHub>();
  state->dialogs = dialogs;
  state->opener = opener;
  state->events = events;

  // Setup runs only after dialogs, opener and event hub are in place, since the state handed to it
  // already carries them.
  Status setup = setup_app(*state);
  if (!setup) fatal("Failed to setup app: error encountered during setup hook: " + setup.error());

  auto sync = std::make_unique<harness::SyncRunner>();
  // The harness borrows the state, runner, dialogs and opener by reference, so all of them must
  // outlive it and the server built on it.
  harness::Harness harness{*state, *sync, *dialogs, *opener};
  auto server = std::make_unique<harness::HttpServer>(harness, *events);
  // Serves on four threads; with --port 0 the answered port is the one chosen by the system, and
  // the printed line is how a caller learns it.
  Result<uint16_t> port = server->start(options.port, 4);
  if (!port) fatal("trellick-harness: " + port.error());
  std::cout << "listening http://127.0.0.1:" << port.value() << std::endl;

  int received = 0;
  // Blocks until SIGTERM or SIGINT arrives, retrying whenever sigwait returns an error instead of
  // a signal.
  while (sigwait(&stop_signals, &received) != 0) {
  }
  // Stop taking requests first; then let every asynchronous command and the
  // queued synchronous ones end while the server, whose connections their
  // answers are posted to, still exists. The watcher stops before the server
  // goes, so no event is sent into it.
  server->stop();
  // Order matters: shutdown_app runs after the server stops taking requests, the runner's
  // destructor then finishes its queued work, and only after that are the server and the state
  // destroyed.
  shutdown_app(*state);
  sync.reset();
  server.reset();
  state.reset();
  std::fflush(stdout);
  std::fflush(stderr);
  return 0;
}
