// What installing does alike on every system; each system's file adds what
// makes the program one of its desktop's.
#pragma once

#include <string>
#include <vector>

#include "app/self_install.h"
#include "base/error.h"

namespace orv::self_install_internal {

// The program, and the installation settings file beside it when there is
// one, into the program folder.
Status CopyProgram(const SelfInstallPlaces& places, const SelfInstallSource& source);
// Removes the settings file and the program, then the program folder and its
// parent when they hold nothing else; what went is added to `removed`.
Status RemoveProgram(const SelfInstallPlaces& places, std::vector<std::string>& removed);

}  // namespace orv::self_install_internal
