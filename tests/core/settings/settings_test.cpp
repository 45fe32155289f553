#include "core/settings/settings.h"

#include <gtest/gtest.h>

#include "support/scoped_env.h"

namespace trellick::testing {
namespace {

// Both variables follow one rule: set and valid UTF-8 is used as it is (an
// empty value too, which then fails as the URL it is); unset or not UTF-8
// leaves the built-in value.
TEST(SettingsFromEnvironment, BothVariablesFollowOneRule) {
  struct Case {
    const char* value;  // nullptr: unset
    bool used;
  };
  const Case cases[] = {
      {"http://127.0.0.1:5000//", true},
      {"not a url", true},
      {"", true},
      {" ", true},
      {"\xff\xfe", false},
      {nullptr, false},
  };
  struct Variable {
    const char* name;
    std::string Settings::*member;
    const char* built_in;
  };
  const Variable variables[] = {
      {"TRELLICK_SHARE_API_BASE", &Settings::share_api_base, kShareApiBase},
      {"TRELLICK_ANNOUNCEMENTS_ENDPOINT", &Settings::announcements_endpoint,
       kAnnouncementsEndpoint},
  };
  for (const Variable& variable : variables) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(variable.name) + "=" + (c.value ? c.value : "(unset)"));
      ScopedEnv env(variable.name, c.value);
      const Settings settings = settings_from_environment();
      EXPECT_EQ(settings.*variable.member, c.used ? c.value : variable.built_in);
    }
  }
  // Each variable sets its own setting only.
  ScopedEnv share("TRELLICK_SHARE_API_BASE", "http://share.test");
  ScopedEnv announcements("TRELLICK_ANNOUNCEMENTS_ENDPOINT", nullptr);
  EXPECT_EQ(settings_from_environment().announcements_endpoint, kAnnouncementsEndpoint);
}

}  // namespace
}  // namespace trellick::testing
