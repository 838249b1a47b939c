// The demo game "Krelon" as a folder, in two versions. The bytes depend only
// on the version and on the demo game program copied in, so two machines
// generate the same trees.
#pragma once

#include <string>

#include "base/error.h"

namespace orv::devstack {

// The demo game's program in its tree; Windows runs only files named as programs.
#ifdef _WIN32
inline constexpr const char* kDemoGameExec = "bin/krelon.exe";
#else
inline constexpr const char* kDemoGameExec = "bin/krelon";
#endif

// The version label of demo version 1 or 2.
std::string DemoVersionLabel(int version);

// Writes the tree of demo version 1 or 2 into `dir` (which must be empty or
// missing). Version 2 changes, adds and removes files relative to version 1.
Status WriteDemoTree(const std::string& dir, int version, const std::string& game_binary);

}  // namespace orv::devstack
