#include "shell/large_answers.h"

#include <utility>

#include "core/util/crypto.h"
#include "core/util/deflate.h"
#include "core/util/json.h"

namespace trellick::shell {

PageText prepare_page_text(std::string text) {
  if (text.size() < LargeAnswers::kByReferenceFrom) return {std::move(text), {}};
  // The token is what keeps another page's script from reading an answer
  // meant for this one; 128 random bits cannot be guessed.
  Result<std::vector<uint8_t>> bytes = random_bytes(16);
  if (!bytes) return {std::move(text), {}};
  // In ASCII the page's engine decodes the text several times faster.
  Result<std::string> deflated = deflate_raw(ascii_json_text(text));
  if (!deflated) return {std::move(text), {}};
  return {std::move(deflated).value(), hex_lower(bytes->data(), bytes->size())};
}

std::string LargeAnswers::hand_over(PageText text) {
  if (text.token.empty()) return std::move(text.body);
  if (texts_.size() >= kMostKept) texts_.pop_front();
  std::string reference = "@" + text.token;
  texts_.emplace_back(std::move(text.token), std::move(text.body));
  return reference;
}

std::optional<std::string> LargeAnswers::take(std::string_view token) {
  for (auto it = texts_.begin(); it != texts_.end(); ++it) {
    if (it->first != token) continue;
    std::string bytes = std::move(it->second);
    texts_.erase(it);
    return bytes;
  }
  return std::nullopt;
}

void LargeAnswers::clear() {
  texts_.clear();
}

}  // namespace trellick::shell
