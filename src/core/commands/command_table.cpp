/*
 * Builds the command table once, as a function-local static list of CommandSpec entries. Each
 * entry pairs a name and a sync/async flag with its argument specs and a lambda that passes the
 * read arguments to a handler. find_command scans that list, and command_table copies each entry's
 * info, in the same order, into a second static vector. Record-typed "opts" arguments carry a
 * check made by wrapping the matching options reader, so a malformed record is rejected while
 * arguments are read, before any handler or storage lock is reached.
 */
#include "core/commands/command_table.h"

#include "core/announcements/announcements.h"
#include "core/commands/command_handlers.h"
#include "core/providers/provider_options.h"
#include "core/signin/browser_login.h"
#include "core/usage/usage_commands.h"

namespace trellick {

namespace {

using Kind = ArgSpec::Kind;

// Turns a reader that takes a Json pointer into a check that keeps only success or the reader's
// error text and discards what was read.
template <typename Reader>
std::function<Status(const Json&)> record_check(Reader reader) {
  return [reader](const Json& value) -> Status {
    auto read = reader(&value);
    if (!read) return make_error(read.error());
    return ok_status();
  };
}

ArgSpec text_arg(std::string_view key) {
  return ArgSpec{key, Kind::kRequiredText, nullptr};
}
// No check: any non-null value is kept, so import, export and announcement opts are not validated
// while arguments are read.
ArgSpec json_arg(std::string_view key) {
  return ArgSpec{key, Kind::kOptionalValue, nullptr};
}
ArgSpec add_provider_opts() {
  return ArgSpec{"opts", Kind::kOptionalValue, record_check(read_add_provider_options)};
}
ArgSpec update_provider_opts() {
  return ArgSpec{"opts", Kind::kOptionalValue, record_check(read_update_provider_options)};
}
ArgSpec test_api_opts() {
  return ArgSpec{"opts", Kind::kOptionalValue, record_check(read_test_api_options)};
}

// These give CommandInfo::async its meaning: kAsync commands are posted to state.tasks by
// dispatch_command, and kSync ones run on the calling thread.
constexpr bool kSync = false;
constexpr bool kAsync = true;

// The push order is the page interface's order and the order command_table reports. find_command
// and command_table both derive from this list, so a new command needs only a new entry here.
std::vector<CommandSpec> build_specs() {
  std::vector<CommandSpec> specs;
  specs.push_back({{"get_registry", kSync}, {}, [](AppState& s, const CommandArgs&) -> Answer {
                     return cmd_get_registry(s);
                   }});
  // accountKey is passed on untrimmed, and an empty string is accepted as valid text.
  specs.push_back({{"switch_account", kSync},
                   {text_arg("accountKey")},
                   [](AppState& s, const CommandArgs& a) -> Answer {
                     return cmd_switch_account(s, a.text("accountKey"));
                   }});
  specs.push_back({{"remove_account", kSync},
                   {text_arg("accountKey")},
                   [](AppState& s, const CommandArgs& a) -> Answer {
                     return cmd_remove_account(s, a.text("accountKey"));
                   }});
  // An opts that is present but unreadable as add-provider options is rejected while reading; an
  // absent or null opts reaches cmd_login_api as nothing.
  specs.push_back({{"login_api", kSync},
                   {add_provider_opts()},
                   [](AppState& s, const CommandArgs& a) -> Answer {
                     return cmd_login_api(s, a.value("opts"));
                   }});
  // Arguments are read in the listed order, so a missing accountKey is reported before a bad opts.
  specs.push_back({{"update_provider_account", kSync},
                   {text_arg("accountKey"), update_provider_opts()},
                   [](AppState& s, const CommandArgs& a) -> Answer {
                     return cmd_update_provider_account(s, a.text("accountKey"), a.value("opts"));
                   }});
  specs.push_back({{"login_cancel", kSync}, {}, [](AppState& s, const CommandArgs&) -> Answer {
                     return cmd_login_cancel(s);
                   }});
  specs.push_back({{"get_app_version", kSync}, {}, [](AppState& s, const CommandArgs&) -> Answer {
                     return cmd_get_app_version(s);
                   }});
  specs.push_back(
      {{"open_codex_download", kSync}, {}, [](AppState& s, const CommandArgs&) -> Answer {
         return cmd_open_codex_download(s);
       }});
  specs.push_back({{"open_announcement_url", kSync},
                   {text_arg("url")},
                   [](AppState& s, const CommandArgs& a) -> Answer {
                     return cmd_open_announcement_url(s, a.text("url"));
                   }});
  // login_start is the only entry with an on_call hook: note_login_called runs on the calling
  // thread, in call order, before the task is posted.
  specs.push_back({{"login_start", kAsync},
                   {},
                   [](AppState& s, const CommandArgs&) -> Answer { return cmd_login_start(s); },
                   note_login_called});
  specs.push_back({{"refresh_account_usage", kAsync},
                   {text_arg("accountKey")},
                   [](AppState& s, const CommandArgs& a) -> Answer {
                     return cmd_refresh_account_usage(s, a.text("accountKey"));
                   }});
  specs.push_back({{"check_accounts", kAsync}, {}, [](AppState& s, const CommandArgs&) -> Answer {
                     return cmd_check_accounts(s);
                   }});
  specs.push_back({{"test_api_endpoint", kAsync},
                   {test_api_opts()},
                   [](AppState& s, const CommandArgs& a) -> Answer {
                     return cmd_test_api_endpoint(s, a.value("opts"));
                   }});
  // Uses the same options check as update_provider_account.
  specs.push_back({{"test_provider_account", kAsync},
                   {text_arg("accountKey"), update_provider_opts()},
                   [](AppState& s, const CommandArgs& a) -> Answer {
                     return cmd_test_provider_account(s, a.text("accountKey"), a.value("opts"));
                   }});
  specs.push_back({{"import_accounts", kAsync}, {}, [](AppState& s, const CommandArgs&) -> Answer {
                     return cmd_import_accounts(s);
                   }});
  specs.push_back({{"import_accounts_from_url", kAsync},
                   {json_arg("opts")},
                   [](AppState& s, const CommandArgs& a) -> Answer {
                     return cmd_import_accounts_from_url(s, a.value("opts"));
                   }});
  specs.push_back({{"export_accounts", kAsync},
                   {json_arg("opts")},
                   [](AppState& s, const CommandArgs& a) -> Answer {
                     return cmd_export_accounts(s, a.value("opts"));
                   }});
  specs.push_back({{"export_accounts_share", kAsync},
                   {json_arg("opts")},
                   [](AppState& s, const CommandArgs& a) -> Answer {
                     return cmd_export_accounts_share(s, a.value("opts"));
                   }});
  specs.push_back({{"get_announcements", kAsync},
                   {json_arg("opts")},
                   [](AppState& s, const CommandArgs& a) -> Answer {
                     return cmd_get_announcements(s, a.value("opts"));
                   }});
  return specs;
}

}  // namespace

const std::vector<CommandSpec>& command_specs() {
  // Built on first use; C++ guarantees that a function-local static is initialised only once, even
  // when threads race.
  static const std::vector<CommandSpec> specs = build_specs();
  return specs;
}

// Linear scan over the table with exact, case-sensitive comparison; the returned pointer points
// into the static list and stays valid.
const CommandSpec* find_command(std::string_view name) {
  for (const CommandSpec& spec : command_specs()) {
    if (spec.info.name == name) return &spec;
  }
  return nullptr;
}

const std::vector<CommandInfo>& command_table() {
  // Copied once from command_specs, so both views list the same commands in the same order.
  static const std::vector<CommandInfo> table = [] {
    std::vector<CommandInfo> infos;
    for (const CommandSpec& spec : command_specs()) infos.push_back(spec.info);
    return infos;
  }();
  return table;
}

}  // namespace trellick
