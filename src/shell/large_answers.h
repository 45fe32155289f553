#pragma once
// Answers and event payloads too large to hand to the page as a script
// value. Turning a text of megabytes into a script value, and that value
// into the message to the page's process, holds the main loop for a frame's
// time many times over at thousands of accounts, and with it the window. So
// such a text is written in ASCII and deflated on the thread that wrote it,
// and the page gets a reference instead ("@" and a random token: no JSON
// text starts with "@"). The page's reader worker fetches the bytes from the
// program's own origin (/answer/<token>) and inflates them: a twentieth of
// the bytes to carry, no conversion on the main loop, and only the parse on
// the page's own thread.
//
// Each text is served once; a new page drops what is left, and past
// kMostKept texts the oldest goes (its fetch then fails, and so does the
// call: never a wrong answer).

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace trellick::shell {

inline constexpr char kAnswerPathPrefix[] = "/answer/";

// A text on its way to the page: as it is, or deflated under a token.
struct PageText {
  std::string body;
  std::string token;  // empty: `body` is the text itself
};

// Any thread. Texts from kByReferenceFrom bytes on are deflated under a
// fresh token; smaller ones, and any whose deflating fails, stay as they are.
PageText prepare_page_text(std::string text);

class LargeAnswers {
 public:
  static constexpr size_t kByReferenceFrom = 256 * 1024;
  static constexpr size_t kMostKept = 32;

  // Main thread. The text to hand to the page: the text itself, or the
  // reference to the deflated bytes, kept until they are taken.
  std::string hand_over(PageText text);
  // The deflated bytes kept under `token`, once.
  std::optional<std::string> take(std::string_view token);
  // Drops every text not yet taken.
  void clear();

 private:
  std::deque<std::pair<std::string, std::string>> texts_;  // token, bytes; oldest first
};

}  // namespace trellick::shell
