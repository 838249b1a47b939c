// Holds an install folder's lock in a process of its own, as another program
// would: "held" once it has it, then holds it until its standard input ends.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "installer/folder_lock.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string work = argv[2];
  const auto which = work == "move"        ? orv::installer::FolderWork::kMove
                     : work == "uninstall" ? orv::installer::FolderWork::kUninstall
                                           : orv::installer::FolderWork::kInstall;
  auto lock = orv::installer::FolderLock::Acquire(argv[1], which, true);
  if (!lock) {
    std::printf("refused: %s\n", lock.error().Message().c_str());
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  char c = 0;
  while (::read(STDIN_FILENO, &c, 1) > 0) {
  }
  return 0;
}
