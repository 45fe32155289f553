#pragma once
// The browser sign-in: claims the sign-in slot, takes the callback port
// (asking another sign-in to give it up), opens the issuer's authorize page
// through the opener and waits for the browser to come back, for a cancel or
// for the deadline, then stores the new account.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/model/registry_model.h"
#include "core/state/app_state.h"

namespace trellick {

// Sent with {"url": the authorize URL} when the opener could not open the
// sign-in page; the sign-in waits all the same.
inline constexpr char kLoginUrlEvent[] = "login-url";

struct LoginOptions {
  std::string oauth_issuer;
  std::string client_id;
  uint16_t port = 1455;
  std::chrono::milliseconds wait_timeout{std::chrono::minutes(10)};
  std::chrono::milliseconds read_timeout{5000};       // per connection
  size_t max_open_connections = 32;                   // open unanswered at once
  std::chrono::milliseconds exchange_timeout{30000};  // the code exchange
  std::chrono::milliseconds takeover_timeout{2000};   // the "/cancel" request
  std::chrono::milliseconds takeover_pause{300};      // before binding again
};
LoginOptions login_options(const Settings& settings);

struct LoginOutcome {
  enum class Kind { kSignedIn, kCancelled, kFailed } kind = Kind::kFailed;
  std::optional<Registry> registry;  // kSignedIn: the saved registry
  std::string error;                 // kFailed
};

// Answers only when the flow has ended. The slot is empty again and the port
// free before the new account is stored. Errors: "A login is already in
// progress.", "Login state is unavailable.", "Port {port} is in use by
// another login flow. Close it and try again.", a system error text, "Could
// not open the sign-in page: {e}" (only without an event sink to send
// kLoginUrlEvent to), "Sign-in timed out after 10 minutes.",
// the callback and exchange texts, or those of store_signed_in_account.
LoginOutcome run_browser_login(AppState& state, const LoginOptions& options);
// login_start was called: a login_cancel that comes before its task starts
// still ends it (the page shows the sign-in as waiting from the call on).
void note_login_called(AppState& state);

}  // namespace trellick
