/*
 * Tests PageRegistries, which turns registry answer texts into deliveries that start with
 * kRegistryTextMark. Each delivery either carries the whole registry or builds on the account list
 * of an earlier numbered delivery that the page acknowledged holding, writing unchanged accounts
 * as indexes into that list. The local Page struct plays the receiving side and rebuilds the full
 * value, so each test compares what the page reads back with the plain answer.
 * find_registry_accounts, which finds the accounts array in a data payload or a registry member,
 * is checked for exact offsets and for refusing malformed text.
 */
#include "core/answers/page_registries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>

#include "core/answers/answers.h"
#include "core/answers/registry_spans.h"

namespace trellick::testing {
namespace {

Account account_of(int i) {
  Account account;
  // Keys, emails and usage all differ by i. Every third alias holds quotes, brackets, braces,
  // commas or backslashes.
  account.account_key = "user-" + std::to_string(i) + "::acct-" + std::to_string(i);
  account.email = "person" + std::to_string(i) + "@example.com";
  // Text that looks like structure must not cut the list in the wrong place.
  if (i % 3 == 1) account.alias = "工作 \"[x]\" {y}, \\";
  if (i % 3 == 2) account.alias = "\\\"}]\\\\";
  account.last_usage = Json{{"primary", {{"used_percent", 10.5 + i}}}, {"plan_type", "plus"}};
  return account;
}

Registry registry_of(int count) {
  Registry registry;
  for (int i = 0; i < count; ++i) registry.accounts.push_back(account_of(i));
  // The first account is active; an empty registry gets empty text.
  registry.active_account_key = registry.accounts.empty() ? "" : registry.accounts[0].account_key;
  return registry;
}

// The page's half: the value a delivered text stands for, given the account
// lists of the registries the page was sent before (by their numbers).
struct Page {
  // Rebuilt account lists by delivery number, for later deliveries to build on.
  std::map<int64_t, Json> held;
  // Number of the last delivery received; tests pass it to acknowledge().
  int64_t newest = 0;

  Json receive(const std::string& text) {
    // Texts without the mark are plain JSON and are returned as parsed.
    if (text.empty() || text[0] != kRegistryTextMark) return Json::parse(text);
    Json delivery = Json::parse(text.substr(1));
    Json value = delivery["value"];
    // "path" tells where the registry sits: "data" for a payload, otherwise under "registry" then
    // "data" of an ok answer.
    Json& registry = delivery["path"] == "data" ? value["data"] : value["registry"]["data"];
    if (!delivery["base"].is_null()) {
      // at() throws for a base this page never received, which fails the test.
      const Json& base = held.at(delivery["base"].get<int64_t>());
      for (Json& account : registry["accounts"]) {
        // A number stands for the account at that index of the base list. Objects are new or
        // changed accounts sent in full.
        if (account.is_number()) account = base.at(account.get<size_t>());
      }
    }
    newest = delivery["seq"].get<int64_t>();
    // The rebuilt list is kept under this delivery's number, so a later delivery can use it as its
    // base.
    held[newest] = registry["accounts"];
    return value;
  }
};

// A whole delivery is the mark followed by a null base.
bool whole(const std::string& text) {
  return text.rfind("~{\"base\":null,", 0) == 0;
}

TEST(RegistrySpans, FindsTheAccountsOfEitherPlaceAndNothingElse) {
  const Registry registry = registry_of(4);
  const std::string data = registry_payload(registry).body();
  const auto spans = find_registry_accounts(data);
  ASSERT_TRUE(spans);
  EXPECT_EQ(spans->place, RegistryPlace::kData);
  ASSERT_EQ(spans->accounts.size(), 4u);
  const Json accounts = Json::parse(data)["data"]["accounts"];
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(Json::parse(spans->accounts[i]), accounts[i]);
  // open and close are the offsets of the accounts array's brackets within the text.
  EXPECT_EQ(data[spans->open], '[');
  EXPECT_EQ(data[spans->close], ']');

  const std::string member = registry_ok_response(registry).body();
  const auto inner = find_registry_accounts(member);
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->place, RegistryPlace::kRegistryMember);
  EXPECT_EQ(inner->accounts.size(), 4u);

  const std::string empty = registry_payload(Registry{}).body();
  ASSERT_TRUE(find_registry_accounts(empty));
  EXPECT_TRUE(find_registry_accounts(empty)->accounts.empty());

  // Rejected in turn: no registry, data not an object, a non-object account, accounts not an
  // array, a trailing space, a trailing comma, an unclosed data object, a registry without data, a
  // top-level array and empty text.
  for (const char* other : {
           R"({"error":"no","ok":false})",
           R"({"data":[1,2],"ok":true})",
           R"({"data":{"accounts":[1,{"a":1}]},"ok":true})",
           R"({"data":{"accounts":"none"},"ok":true})",
           R"({"data":{"accounts":[{"a":1}]},"ok":true} )",
           R"({"data":{"accounts":[{"a":1},]},"ok":true})",
           R"({"data":{"accounts":[{"a":1}],"ok":true})",
           R"({"registry":{"ok":true},"ok":true})",
           R"(["data"])",
           "",
       }) {
    EXPECT_FALSE(find_registry_accounts(other)) << other;
  }
}

TEST(PageRegistries, TextsWithoutARegistryPassAsTheyAre) {
  PageRegistries registries;
  // A JSON string and a data array are not registries either.
  for (const std::string text : {R"({"error":"Nope.","ok":false})", R"({"data":[],"ok":true})",
                                 R"("@not-json-for-a-registry")"}) {
    EXPECT_EQ(registries.wrap(text), text);
  }
}

TEST(PageRegistries, ChangesAgainstTheRegistryThePageHoldsReadBackAsTheWholeValue) {
  const Registry start = registry_of(40);
  struct Case {
    const char* name;
    std::function<void(Registry&)> change;
    bool changes_only;
  };
  // On 40 accounts, only renaming every account sends the whole registry. Reordering, removals, a
  // repeated account and an empty list all go as changes against the base.
  const Case cases[] = {
      {"nothing changed", [](Registry&) {}, true},
      {"a switch",
       [](Registry& r) {
         r.active_account_key = r.accounts[7].account_key;
         std::swap(r.accounts[0], r.accounts[7]);
         r.accounts[0].last_used_at = 1800000000;
       },
       true},
      {"one usage bar", [](Registry& r) { (*r.accounts[12].last_usage)["primary"] = 99; }, true},
      {"removals",
       [](Registry& r) { r.accounts.erase(r.accounts.begin() + 3, r.accounts.begin() + 9); }, true},
      {"additions, a reversed order and a repeated account",
       [](Registry& r) {
         std::reverse(r.accounts.begin(), r.accounts.end());
         r.accounts.insert(r.accounts.begin() + 5, account_of(100));
         r.accounts.push_back(r.accounts[2]);
       },
       true},
      {"every account changed",
       [](Registry& r) {
         for (Account& a : r.accounts) a.alias = "renamed";
       },
       false},
      {"no account left", [](Registry& r) { r.accounts.clear(); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both shapes are tried: the bare payload and the ok answer with a registry member.
    for (const bool member : {false, true}) {
      const auto text_of = [member](const Registry& r) {
        return member ? registry_ok_response(r).body() : registry_payload(r).body();
      };
      PageRegistries registries;
      Page page;
      const std::string first = registries.wrap(text_of(start));
      EXPECT_TRUE(whole(first));
      EXPECT_EQ(page.receive(first), Json::parse(text_of(start)));
      // Acknowledging the first delivery's number is what lets the next wrap build on it.
      registries.acknowledge(page.newest);

      Registry next = start;
      c.change(next);
      const std::string sent = registries.wrap(text_of(next));
      EXPECT_EQ(!whole(sent), c.changes_only) << sent.substr(0, 80);
      if (c.changes_only) {
        // A change delivery must stay under half the plain text plus 200 bytes.
        EXPECT_LT(sent.size(), text_of(next).size() / 2 + 200);
      }
      EXPECT_EQ(page.receive(sent), Json::parse(text_of(next)));
    }
  }
}

TEST(PageRegistries, BuildsOnlyOnARegistryThePageSaidItHolds) {
  const Registry registry = registry_of(20);
  const std::string text = registry_payload(registry).body();

  PageRegistries registries;
  Page page;
  // Without word from the page every registry goes whole.
  EXPECT_TRUE(whole(registries.wrap(text)));
  const std::string second = registries.wrap(text);
  EXPECT_TRUE(whole(second));
  page.receive(second);
  // A number the page never got counts for nothing.
  registries.acknowledge(987654);
  EXPECT_TRUE(whole(registries.wrap(text)));

  registries.acknowledge(page.newest);
  const int64_t held = page.newest;
  // Texts the page never sees do not move the base: however many came
  // since, the next one still builds on what the page holds.
  for (size_t i = 0; i < PageRegistries::kMostKept + 3; ++i) (void)registries.wrap(text);
  const std::string later = registries.wrap(text);
  // The base is still the acknowledged number, though more than kMostKept wraps came since.
  EXPECT_NE(later.find("\"base\":" + std::to_string(held) + ","), std::string::npos) << later;
  EXPECT_EQ(page.receive(later), Json::parse(text));

  // A new page holds nothing.
  registries.acknowledge(page.newest);
  // forget() drops what the page was said to hold, so even right after an acknowledgement the next
  // delivery goes whole.
  registries.forget();
  EXPECT_TRUE(whole(registries.wrap(text)));
}

}  // namespace
}  // namespace trellick::testing
