// Command-line parsing for orvanta-pack: "--name value" or "--name=value"
// options among positional arguments, each option known in advance.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"

namespace orv::tools {

struct ParsedArgs {
  std::map<std::string, std::string> options;  // by name without dashes
  std::set<std::string> flags;
  std::vector<std::string> positional;
};

// `with_value` names options that take a value, `flags` those that do not.
// Unknown options and missing values fail with a message for the user.
Result<ParsedArgs> ParseArgs(const std::vector<std::string>& args, const std::set<std::string>& with_value,
                             const std::set<std::string>& flags);

// An integer option within [lo, hi], or `fallback` when absent.
Result<int> IntOption(const ParsedArgs& a, const std::string& name, int fallback, int lo, int hi);
// One of `choices`, or `fallback` when absent.
Result<std::string> ChoiceOption(const ParsedArgs& a, const std::string& name, const std::string& fallback,
                                 const std::vector<std::string>& choices);

}  // namespace orv::tools
