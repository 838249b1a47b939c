/*
 * Builds the text of the two swap scripts from the program's path, the ".update" and ".old" names
 * derived from it, and the arguments; nothing is written or run here. Values are escaped before
 * they enter a template. The shell values arrive with their quotes on, so that template places
 * them bare, while the batch template puts the quotes around its paths itself.
 */
#include "services/launcher_updater/swap_script.h"

#include <fmt/format.h>

namespace orv {
namespace {

// The file name of a Windows path ("/" counts as a separator there too).
std::string WindowsBaseName(const std::string& path) {
  // "C:\a/b.exe" gives "b.exe". The batch template needs this because "ren" takes a bare name, not
  // a path, as its second operand.
  const size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// A batch file expands "%..." everywhere, quoted or not: a deep link's
// "%5B" would lose its first characters. "%%" stands for one "%".
std::string BatchText(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '%') out += '%';
    out += c;
  }
  return out;
}

}  // namespace

std::string BuildSwapBatchScript(const std::string& raw_program, const std::vector<std::string>& args) {
  const std::string program = BatchText(raw_program);
  // Derived from the escaped program, so neither name may go through BatchText again: that would
  // double the percent signs twice.
  const std::string update = program + ".update";
  const std::string old = program + ".old";
  std::string arg_text;
  for (const std::string& a : args) {
    std::string escaped;
    for (char c : BatchText(a)) {
      if (c == '"') escaped += '\\';
      escaped += c;
    }
    arg_text += " \"" + escaped + "\"";
  }
  return fmt::format(
      "@echo off\ntimeout /t 3 /nobreak >nul\nif exist \"{0}\" del /Q \"{0}\"\nren \"{1}\" \"{2}\"\nren \"{3}\" "
      "\"{4}\"\nstart \"\" \"{1}\"{5}\ndel /Q \"{0}\"\ndel %0\n",
      old, program, WindowsBaseName(old), update, WindowsBaseName(program), arg_text);
}

std::string ShellQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      // Closes the quote, adds an escaped quote and opens a new one: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string BuildSwapShellScript(int64_t pid, const std::string& program, const std::vector<std::string>& args) {
  std::string arg_text;
  for (const std::string& a : args) arg_text += " " + ShellQuote(a);
  // Doubled braces are fmt's way to write one. The sed pattern skips to the last ")" of the stat
  // line, since a process name may itself hold spaces or brackets. A zombie (Z) keeps its /proc
  // entry but runs no more, so it counts as gone. If the update cannot be moved in, the old file
  // is moved back.
  return fmt::format(
      "#!/bin/sh\n"
      "# Swaps in the downloaded launcher once the running one has exited.\n"
      "pid={0}\n"
      "program={1}\n"
      "update={2}\n"
      "old={3}\n"
      "gone() {{\n"
      "  [ -e \"/proc/$pid\" ] || return 0\n"
      "  state=$(sed -n 's/.*) \\([A-Za-z]\\).*/\\1/p' \"/proc/$pid/stat\" 2>/dev/null)\n"
      "  [ -z \"$state\" ] || [ \"$state\" = Z ] || [ \"$state\" = X ]\n"
      "}}\n"
      "tries=0\n"
      "until gone; do\n"
      "  tries=$((tries + 1))\n"
      "  if [ \"$tries\" -gt 300 ]; then rm -f \"$0\"; exit 1; fi\n"
      "  sleep 0.1\n"
      "done\n"
      "if [ -e \"$update\" ]; then\n"
      "  rm -f \"$old\"\n"
      "  mv -f \"$program\" \"$old\" || {{ rm -f \"$0\"; exit 1; }}\n"
      "  if ! mv -f \"$update\" \"$program\"; then mv -f \"$old\" \"$program\"; rm -f \"$0\"; exit 1; fi\n"
      "fi\n"
      "\"$program\"{4} &\n"
      "rm -f \"$old\"\n"
      "rm -f \"$0\"\n",
      pid, ShellQuote(program), ShellQuote(program + ".update"), ShellQuote(program + ".old"), arg_text);
}

}  // namespace orv
