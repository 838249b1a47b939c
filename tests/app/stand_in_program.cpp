// Stands in for the launcher where a test installs and starts it: notes how
// it was started ("<argv[0]> <arguments>") in the file that ORV_START_NOTES
// names, whole or not at all, and ends.
#include <cstdlib>
#include <string>

#include "base/fs.h"

int main(int argc, char** argv) {
  const char* notes = std::getenv("ORV_START_NOTES");
  if (notes == nullptr) return 2;
  std::string line = argv[0];
  for (int i = 1; i < argc; ++i) line += std::string(" ") + argv[i];
  return orv::WriteFileAtomic(notes, line + "\n") ? 0 : 1;
}
