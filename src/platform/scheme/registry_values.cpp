/*
 * Builds the scheme's registry values as plain data, without touching the registry.
 */
#include <fmt/format.h>

#include "platform/scheme/scheme_registrar.h"

namespace orv {

std::vector<RegistryValue> SchemeRegistryValues(std::string_view scheme, std::string_view program_path) {
  // The quotes keep a path with spaces whole, as in "C:\My App\a.exe" "%1".
  const std::string key(scheme);
  return {
      {key, "", fmt::format("URL:{} Protocol", scheme)},
      {key, "URL Protocol", ""},
      {key + "\\shell\\open\\command", "", fmt::format("\"{}\" \"%1\"", program_path)},
  };
}

}  // namespace orv
