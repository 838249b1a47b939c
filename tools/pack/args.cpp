/*
 * Sorts a command line into options, flags and positional arguments in one left-to-right pass,
 * then lets callers read single options against a range or a list of choices. ParseArgs judges
 * names only; a value's form and limits are checked later, when IntOption or ChoiceOption looks it
 * up in the options map. Errors come back as failed Results whose text is meant for the user.
 */
#include "args.h"

#include <algorithm>

#include "base/strings.h"

namespace orv::tools {

Result<ParsedArgs> ParseArgs(const std::vector<std::string>& args, const std::set<std::string>& with_value,
                             const std::set<std::string>& flags) {
  ParsedArgs out;
  bool only_positional = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (only_positional || !a.starts_with("--")) {
      out.positional.push_back(a);
      continue;
    }
    if (a == "--") {
      only_positional = true;
      continue;
    }
    std::string name = a.substr(2);
    std::string value;
    bool has_value = false;
    // The first '=' splits, so "--version=a=b" gives the name "version" and the value "a=b". The
    // value is copied out before name is cut short.
    if (const size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      has_value = true;
    }
    if (flags.contains(name)) {
      if (has_value) return Fail(fmt::format("option --{} takes no value", name));
      out.flags.insert(name);
    } else if (with_value.contains(name)) {
      if (!has_value) {
        if (i + 1 >= args.size()) return Fail(fmt::format("option --{} needs a value", name));
        // The next argument is taken whatever it looks like, even if it starts with "--".
        value = args[++i];
      }
      // A repeated option overwrites the earlier value, so the last one wins.
      out.options[name] = value;
    } else {
      return Fail(fmt::format("unknown option --{}", name));
    }
  }
  return out;
}

Result<int> IntOption(const ParsedArgs& a, const std::string& name, int fallback, int lo, int hi) {
  auto it = a.options.find(name);
  if (it == a.options.end()) return fallback;
  auto v = ParseInt64(it->second);
  // The range is checked on the parsed value before the cast, so narrowing to int cannot change
  // it.
  if (!v || *v < lo || *v > hi) {
    return Fail(fmt::format("--{} must be a whole number from {} to {}, got {}", name, lo, hi, Quote(it->second)));
  }
  return static_cast<int>(*v);
}

Result<std::string> ChoiceOption(const ParsedArgs& a, const std::string& name, const std::string& fallback,
                                 const std::vector<std::string>& choices) {
  auto it = a.options.find(name);
  if (it == a.options.end()) return fallback;
  if (std::find(choices.begin(), choices.end(), it->second) == choices.end()) {
    std::string list;
    for (const auto& c : choices) list += (list.empty() ? "" : " or ") + c;
    return Fail(fmt::format("--{} must be {}, got {}", name, list, Quote(it->second)));
  }
  return it->second;
}

}  // namespace orv::tools
