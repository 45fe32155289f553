/*
 * Turns each registry-carrying text into the "~" form by diffing its accounts against the one
 * registry the page acknowledged. wrap scans the text, takes a new seq and that base under mutex_,
 * then writes either the whole text or the accounts with unchanged ones swapped for their index in
 * the base, and finally hands the text to keep. acknowledge moves held_ only to a kept seq; forget
 * drops everything. base() reads sent_ unlocked, so each caller holds mutex_.
 */
#include "core/answers/page_registries.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "core/answers/registry_spans.h"

namespace trellick {

std::string PageRegistries::wrap(std::string text) {
  auto sent = std::make_shared<Sent>();
  sent->text = std::move(text);
  const std::optional<RegistrySpans> spans = find_registry_accounts(sent->text);
  // A text without a registry takes no seq and is kept nowhere.
  if (!spans) return std::move(sent->text);
  std::shared_ptr<const Sent> on;
  {
    std::lock_guard lock(mutex_);
    sent->seq = next_seq_++;
    on = base();
  }
  const std::string_view whole = sent->text;
  const std::vector<std::string_view>& accounts = spans->accounts;

  // Each account as a place in the base registry, or -1 where it is new.
  std::vector<int64_t> places;
  bool changes_only = false;
  if (on) {
    size_t changed_bytes = 0;
    places.reserve(accounts.size());
    for (std::string_view account : accounts) {
      const auto it = on->places.find(account);
      places.push_back(it == on->places.end() ? -1 : static_cast<int64_t>(it->second));
      if (it == on->places.end()) changed_bytes += account.size();
    }
    // For example, a 1000-byte text whose new accounts total 400 bytes goes as changes (400 <=
    // 500); 600 bytes would send it whole.
    changes_only = changed_bytes <= whole.size() / 2;
  }

  std::string out;
  out.reserve((changes_only ? 64 + accounts.size() * 8 : whole.size()) + 96);
  out += kRegistryTextMark;
  out += "{\"base\":";
  out += changes_only ? std::to_string(on->seq) : "null";
  out += spans->place == RegistryPlace::kData ? ",\"path\":\"data\"" : ",\"path\":\"registry\"";
  out += ",\"seq\":";
  out += std::to_string(sent->seq);
  out += ",\"value\":";
  if (changes_only) {
    // Up to and including the accounts array's "[", so the rest of the answer goes unchanged
    // around the list.
    out.append(whole.substr(0, spans->open + 1));
    for (size_t i = 0; i < accounts.size(); ++i) {
      if (i > 0) out += ',';
      if (places[i] >= 0) {
        out += std::to_string(places[i]);
      } else {
        out.append(accounts[i]);
      }
    }
    // Resumes at the "]", which closes the array and every object around it.
    out.append(whole.substr(spans->close));
  } else {
    out.append(whole);
  }
  out += '}';

  sent->places.reserve(accounts.size());
  // The views point into sent->text, which the shared Sent owns, so they stay valid while it is
  // kept.
  for (size_t i = 0; i < accounts.size(); ++i) sent->places.emplace(accounts[i], i);
  keep(std::move(sent));
  return out;
}

void PageRegistries::acknowledge(int64_t seq) {
  std::lock_guard lock(mutex_);
  const bool kept =
      std::any_of(sent_.begin(), sent_.end(), [seq](const auto& sent) { return sent->seq == seq; });
  if (kept) held_ = seq;
}

void PageRegistries::forget() {
  std::lock_guard lock(mutex_);
  sent_.clear();
  held_ = 0;
}

std::shared_ptr<const PageRegistries::Sent> PageRegistries::base() const {
  for (const auto& sent : sent_) {
    if (sent->seq == held_) return sent;
  }
  return nullptr;
}

void PageRegistries::keep(std::shared_ptr<const Sent> sent) {
  std::lock_guard lock(mutex_);
  sent_.push_back(std::move(sent));
  // The oldest go first, but never the one the page holds.
  size_t others = sent_.size() - (base() ? 1 : 0);
  for (auto it = sent_.begin(); others > kMostKept && it != sent_.end();) {
    if ((*it)->seq == held_) {
      ++it;
      continue;
    }
    it = sent_.erase(it);
    --others;
  }
}

}  // namespace trellick
