// The page's bridge (renderer/bridge.js, as packed) against the command
// table: one method per command, named after it, sending exactly the
// command's argument keys with the method's own parameters as their values.
// A command added to one side only fails here.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app_context/app_context.h"
#include "core/commands/command_table.h"

namespace trellick {
namespace {

struct BridgeMethod {
  std::string name;
  std::vector<std::string> params;
  std::set<std::string> commands;
  // Per command, the union of the keys its calls send.
  std::map<std::string, std::set<std::string>> keys;
  // Keys whose value is not the parameter of the same name.
  std::vector<std::string> renamed;
};

std::vector<std::string> split_params(const std::string& text) {
  std::vector<std::string> params;
  static const std::regex kName(R"([A-Za-z_$][\w$]*)");
  for (std::sregex_iterator it(text.begin(), text.end(), kName), end; it != end; ++it) {
    params.push_back(it->str());
  }
  return params;
}

// The methods of the object literal assigned to window.trellick, each with
// the invoke calls of its body. The bridge is plain ES5 in one shape: a
// method is `name: function (params) {`, a call is `invoke("command")` or
// `invoke("command", { key: value, ... })`.
std::vector<BridgeMethod> bridge_methods(const std::string& script) {
  const size_t start = script.find("window.trellick = {");
  EXPECT_NE(start, std::string::npos);
  const std::string body = script.substr(start);
  static const std::regex kMethod(R"((\w+):\s*function\s*\(([^)]*)\)\s*\{)");
  static const std::regex kInvoke(R"re(invoke\("([^"]+)"(?:,\s*\{([^}]*)\})?\s*\))re");
  static const std::regex kMember(R"((\w+)\s*:\s*([\w$]+))");

  std::vector<std::pair<size_t, BridgeMethod>> found;
  for (std::sregex_iterator it(body.begin(), body.end(), kMethod), end; it != end; ++it) {
    BridgeMethod method;
    method.name = (*it)[1];
    method.params = split_params((*it)[2]);
    found.emplace_back(static_cast<size_t>(it->position()), std::move(method));
  }
  std::vector<BridgeMethod> methods;
  for (size_t i = 0; i < found.size(); ++i) {
    const size_t from = found[i].first;
    const size_t to = i + 1 < found.size() ? found[i + 1].first : body.size();
    const std::string text = body.substr(from, to - from);
    BridgeMethod method = std::move(found[i].second);
    for (std::sregex_iterator it(text.begin(), text.end(), kInvoke), end; it != end; ++it) {
      const std::string command = (*it)[1];
      method.commands.insert(command);
      std::set<std::string>& keys = method.keys[command];
      const std::string members = (*it)[2];
      for (std::sregex_iterator m(members.begin(), members.end(), kMember); m != end; ++m) {
        keys.insert((*m)[1]);
        if ((*m)[1] != (*m)[2]) method.renamed.push_back((*m)[1]);
      }
    }
    methods.push_back(std::move(method));
  }
  return methods;
}

std::string camel_case(std::string_view snake) {
  std::string out;
  bool upper = false;
  for (char c : snake) {
    if (c == '_') {
      upper = true;
      continue;
    }
    out += upper ? static_cast<char>(c - 'a' + 'A') : c;
    upper = false;
  }
  return out;
}

TEST(BridgeCommands, EveryCommandHasItsMethodWithItsArguments) {
  std::optional<ServedAsset> bridge = serve_packed_asset("/renderer/bridge.js");
  ASSERT_TRUE(bridge.has_value());
  const std::vector<BridgeMethod> methods = bridge_methods(bridge->body);

  std::map<std::string, const BridgeMethod*> by_command;
  for (const BridgeMethod& method : methods) {
    SCOPED_TRACE(method.name);
    // A method reaches at most one command; the others (the registry
    // listener) reach none.
    EXPECT_LE(method.commands.size(), 1u);
    for (const std::string& command : method.commands) {
      EXPECT_EQ(by_command.count(command), 0u) << command << " has two methods";
      by_command[command] = &method;
    }
    EXPECT_TRUE(method.renamed.empty()) << "arguments pass through under their own names";
  }

  std::set<std::string> table;
  for (const CommandSpec& spec : command_specs()) {
    const std::string name(spec.info.name);
    table.insert(name);
    SCOPED_TRACE(name);
    auto found = by_command.find(name);
    ASSERT_NE(found, by_command.end()) << "no bridge method calls " << name;
    const BridgeMethod& method = *found->second;
    EXPECT_EQ(method.name, camel_case(name));
    std::set<std::string> keys;
    for (const ArgSpec& arg : spec.args) keys.insert(std::string(arg.key));
    EXPECT_EQ(method.keys.at(name), keys);
    EXPECT_EQ(std::set<std::string>(method.params.begin(), method.params.end()), keys)
        << "the method's parameters are the command's arguments";
  }
  for (const auto& [command, method] : by_command) {
    EXPECT_TRUE(table.contains(command))
        << method->name << " calls " << command << ", which the command table does not have";
  }
  EXPECT_EQ(by_command.size(), 19u);
}

}  // namespace
}  // namespace trellick
