#include "platform/system/process.h"

namespace orv {

namespace {

// One argument after the first, in the parser's rules: backslashes count
// only before a quote, where each must be doubled and the quote escaped.
void AppendQuoted(std::string& out, const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
    out += arg;
    return;
  }
  out += '"';
  size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // Before the closing quote, backslashes would escape it.
  out.append(backslashes * 2, '\\');
  out += '"';
}

}  // namespace

std::string WindowsCommandLine(const std::vector<std::string>& argv) {
  std::string out;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i == 0) {
      // The program's name is read up to the next space or between quotes,
      // with no escapes; a Windows path holds no quote.
      const bool quote = argv[0].empty() || argv[0].find_first_of(" \t") != std::string::npos;
      out += quote ? '"' + argv[0] + '"' : argv[0];
      continue;
    }
    out += ' ';
    AppendQuoted(out, argv[i]);
  }
  return out;
}

}  // namespace orv
