#include "core/signin/browser_login.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/registry/registry_store.h"
#include "core/signin/callback_connections.h"
#include "core/signin/callback_request.h"
#include "core/signin/login_listener.h"
#include "core/signin/oauth_request.h"
#include "core/signin/signed_in_account.h"
#include "core/signin/token_exchange.h"

namespace trellick {
namespace {

LoginOutcome failed(std::string error) {
  LoginOutcome outcome;
  outcome.kind = LoginOutcome::Kind::kFailed;
  outcome.error = std::move(error);
  return outcome;
}

LoginOutcome cancelled() {
  LoginOutcome outcome;
  outcome.kind = LoginOutcome::Kind::kCancelled;
  return outcome;
}

// How the wait for the browser ended. For tokens the browser's connection is
// still open, for the final page.
struct WaitEnd {
  LoginOutcome outcome;
  std::optional<ExchangedTokens> tokens;
  UniqueFd browser;
};

WaitEnd wait_end(LoginOutcome outcome) {
  WaitEnd end;
  end.outcome = std::move(outcome);
  return end;
}

// Holds the sign-in slot from the claim on; empties it (once) when the flow
// ends, whichever way. Dropping the receiver first makes a login_cancel that
// comes late answer {"ok": false}.
class SlotClaim {
 public:
  SlotClaim(AppState& state, std::shared_ptr<CancelSignal> signal)
      : state_(state), signal_(std::move(signal)) {}
  SlotClaim(const SlotClaim&) = delete;
  SlotClaim& operator=(const SlotClaim&) = delete;
  ~SlotClaim() { release(); }

  const CancelSignal& signal() const { return *signal_; }

  void release() {
    if (!signal_) return;
    signal_->receivers = 0;
    try {
      std::lock_guard<std::mutex> hold(state_.login_mutex);
      if (state_.login == signal_) state_.login.reset();
    } catch (const std::system_error&) {
      // An unusable slot lock leaves the slot as it is; the flow still ends.
    }
    signal_.reset();
  }

 private:
  AppState& state_;
  std::shared_ptr<CancelSignal> signal_;
};

// A sign-in's task starts: it is no longer waiting to, and true when a
// login_cancel came before it did.
bool take_login_call(AppState& state) {
  try {
    std::lock_guard<std::mutex> hold(state.login_mutex);
    if (state.login_calls_waiting == 0) return false;
    --state.login_calls_waiting;
    if (state.login_cancels_early == 0) return false;
    --state.login_cancels_early;
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// Fills the slot, or says why not: another sign-in holds it, or its lock
// cannot be taken.
Result<std::shared_ptr<CancelSignal>> claim_slot(AppState& state) {
  try {
    std::lock_guard<std::mutex> hold(state.login_mutex);
    if (state.login) return make_error("A login is already in progress.");
    // From the task pool, so that the end of the program ends the wait too.
    std::shared_ptr<CancelSignal> signal = state.tasks.cancel_signal();
    signal->receivers = 1;
    state.login = signal;
    return signal;
  } catch (const std::system_error&) {
    return make_error("Login state is unavailable.");
  }
}

// The port on both loopback addresses while the sign-in waits.
struct Listeners {
  UniqueFd ipv4;
  UniqueFd ipv6;  // invalid without IPv6
};

// Binds the port, first asking a sign-in that still holds it to give it up.
Result<Listeners> take_port(AppState& state, const LoginOptions& options) {
  ListenerBind bound = bind_login_listener(options.port);
  if (bound.in_use()) {
    if (state.http_client) {
      // Straight to the loopback listener that holds the address (the client
      // never proxies loopback); whatever comes back is of no interest.
      HttpRequest request;
      request.url = std::string(bound.ipv6_in_use ? "http://[::1]:" : "http://127.0.0.1:") +
                    std::to_string(options.port) + "/cancel";
      request.timeout = options.takeover_timeout;
      state.http_client->send(request);
    }
    std::this_thread::sleep_for(options.takeover_pause);
    bound = bind_login_listener(options.port);
    if (bound.in_use()) {
      return make_error("Port " + std::to_string(options.port) +
                        " is in use by another login flow. Close it and try again.");
    }
  }
  if (!bound.bound()) return make_error(os_error_text(bound.error));
  return Listeners{std::move(bound.ipv4), std::move(bound.ipv6)};
}

int poll_timeout_ms(std::chrono::steady_clock::duration left) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::clamp<int64_t>(ms, 0, 60 * 60 * 1000));
}

// Answers one request and says how the wait ends, or nothing to wait on.
// An answer that keeps the sign-in waiting is written without waiting for
// the peer; one that ends it is written whole first.
std::optional<WaitEnd> act_on(CallbackReply reply, UniqueFd connection,
                              CallbackConnections& connections) {
  const bool waits = reply.outcome.kind == CallbackOutcome::Kind::kKeepWaiting;
  if (reply.response && waits) {
    connections.answer(std::move(connection), *reply.response, std::chrono::steady_clock::now());
  } else if (reply.response) {
    write_http_response(std::move(connection), *reply.response);
  }
  switch (reply.outcome.kind) {
    case CallbackOutcome::Kind::kKeepWaiting:
      return std::nullopt;
    case CallbackOutcome::Kind::kCancelled:
      return wait_end(cancelled());
    case CallbackOutcome::Kind::kFailed:
      return wait_end(failed(std::move(reply.outcome.error)));
    case CallbackOutcome::Kind::kTokens:
      break;
  }
  WaitEnd end;
  end.tokens = std::move(reply.outcome.tokens);
  end.browser = std::move(connection);
  return end;
}

WaitEnd wait_for_browser(AppState& state, const LoginOptions& options, const CancelSignal& signal) {
  Result<Listeners> listeners = take_port(state, options);
  if (!listeners) return wait_end(failed(listeners.error()));
  Result<SignInSecrets> secrets = make_sign_in_secrets();
  if (!secrets) return wait_end(failed(secrets.error()));
  Result<std::string> url =
      authorize_url(options.oauth_issuer, options.client_id, sign_in_redirect_uri(options.port),
                    secrets->code_challenge, secrets->state);
  if (!url) return wait_end(failed(url.error()));
  Status opened = state.opener ? state.opener->open_url(*url)
                               : Status(make_error("No system opener is available."));
  if (!opened) {
    // Without a browser here the user can still open the page on another
    // machine or browser, as command-line sign-ins let them: the page shows
    // the address and the wait goes on.
    if (!state.events)
      return wait_end(failed("Could not open the sign-in page: " + opened.error()));
    Json payload = Json::object();
    payload["url"] = *url;
    state.events->emit(kLoginUrlEvent, payload);
  }

  ExchangeSettings exchange;
  exchange.oauth_issuer = options.oauth_issuer;
  exchange.client_id = options.client_id;
  exchange.redirect_uri = sign_in_redirect_uri(options.port);
  exchange.timeout = options.exchange_timeout;
  const CodeExchange exchange_code = [&](const std::string& code) {
    return exchange_authorization_code(state.http_client.get(), exchange, code,
                                       secrets->code_verifier);
  };

  std::vector<int> listening = {listeners->ipv4.get()};
  if (listeners->ipv6.valid()) listening.push_back(listeners->ipv6.get());
  CallbackConnections connections(options.read_timeout, options.max_open_connections);
  // Answers requests in the order their connections came; one that ends the
  // flow ends it at once, and the connections still open are closed.
  const auto serve = [&](std::vector<ReadyConnection> requests) -> std::optional<WaitEnd> {
    for (ReadyConnection& request : requests) {
      CallbackReply reply =
          handle_login_callback(request.read, secrets->state, options.port, exchange_code);
      if (std::optional<WaitEnd> end =
              act_on(std::move(reply), std::move(request.connection), connections)) {
        return end;
      }
    }
    return std::nullopt;
  };
  // Connections that keep the flow waiting do not move the deadline.
  const auto deadline = std::chrono::steady_clock::now() + options.wait_timeout;
  std::vector<pollfd> watched;
  while (true) {
    if (signal.fired()) return wait_end(cancelled());
    auto now = std::chrono::steady_clock::now();
    const auto left = deadline - now;
    if (left <= std::chrono::steady_clock::duration::zero()) {
      return wait_end(failed("Sign-in timed out after 10 minutes."));
    }
    watched.clear();
    // While every open connection is sending its request, new ones wait in
    // the backlog (the listeners are not watched, or the poll would spin).
    const bool accepting = connections.accepting();
    if (accepting) {
      for (int fd : listening) watched.push_back(pollfd{fd, POLLIN, 0});
    }
    const size_t listeners_watched = watched.size();
    // Without a wake descriptor the cancel is noticed on the next turn.
    if (signal.wake_fd() >= 0) watched.push_back(pollfd{signal.wake_fd(), POLLIN, 0});
    const size_t first_connection = watched.size();
    connections.watch(watched);
    int timeout = poll_timeout_ms(left);
    if (signal.wake_fd() < 0) timeout = std::min(timeout, 100);
    if (std::optional<std::chrono::milliseconds> next = connections.next_timeout(now)) {
      timeout = std::min(timeout, poll_timeout_ms(*next));
    }
    const int ready = ::poll(watched.data(), watched.size(), timeout);
    if (ready < 0 && errno != EINTR) return wait_end(failed(os_error_text(errno)));
    if (ready < 0) continue;
    now = std::chrono::steady_clock::now();

    // Requests first: bytes that came are read before anything newer is
    // taken.
    if (std::optional<WaitEnd> end =
            serve(connections.take_ready(watched.data() + first_connection, now))) {
      return std::move(*end);
    }

    // Then the backlog, drained: a flood of connections is taken in at once
    // and does not stay queued ahead of the browser's.
    for (size_t i = 0; i < listeners_watched; ++i) {
      if (!(watched[i].revents & POLLIN)) continue;
      for (size_t taken = 0; taken < kLoginListenBacklog && connections.accepting(); ++taken) {
        UniqueFd connection(::accept4(listening[i], nullptr, nullptr, SOCK_CLOEXEC));
        if (connection.valid()) {
          if (std::optional<WaitEnd> end = serve(connections.add(std::move(connection), now))) {
            return std::move(*end);
          }
          continue;
        }
        // Nothing more to take, or a connection that went away before it
        // was taken: no failure.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) {
          break;
        }
        return wait_end(failed(os_error_text(errno)));
      }
    }
  }
}

}  // namespace

LoginOptions login_options(const Settings& settings) {
  LoginOptions options;
  options.oauth_issuer = settings.oauth_issuer;
  options.client_id = settings.oauth_client_id;
  options.port = settings.login_port;
  options.wait_timeout = settings.login_timeout;
  options.read_timeout = settings.login_read_timeout;
  return options;
}

void note_login_called(AppState& state) {
  try {
    std::lock_guard<std::mutex> hold(state.login_mutex);
    ++state.login_calls_waiting;
  } catch (const std::system_error&) {
    // Without the slot lock the sign-in fails as it starts anyway.
  }
}

LoginOutcome run_browser_login(AppState& state, const LoginOptions& options) {
  if (take_login_call(state)) return cancelled();
  Result<std::shared_ptr<CancelSignal>> signal = claim_slot(state);
  if (!signal) return failed(signal.error());
  SlotClaim claim(state, std::move(signal).value());

  // The listener is closed when the wait returns; the slot is emptied next,
  // so both are free again before the new account is stored.
  WaitEnd end = wait_for_browser(state, options, claim.signal());
  claim.release();
  if (!end.tokens) return std::move(end.outcome);

  Result<Registry> stored = store_signed_in_account(state, *end.tokens);
  if (!stored) {
    write_http_response(
        std::move(end.browser),
        http_response_bytes(kHttpServerError, kTextHtml, sign_in_failure_fragment(stored.error())));
    return failed(stored.error());
  }
  write_http_response(std::move(end.browser),
                      http_response_bytes(kHttpOk, kTextHtml, sign_in_success_page()));
  LoginOutcome outcome;
  outcome.kind = LoginOutcome::Kind::kSignedIn;
  outcome.registry = std::move(stored).value();
  return outcome;
}

}  // namespace trellick
