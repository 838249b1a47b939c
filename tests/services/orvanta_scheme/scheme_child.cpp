// A program that starts the way the launcher does: scheme registration
// first. It reports going on with exit status 3.
#include <cstdio>
#include <string>
#include <vector>

#include "services/orvanta_scheme/orvanta_scheme.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  (void)orv::scheme::EnsureRegistered(args);
  std::printf("went on\n");
  return 3;
}
