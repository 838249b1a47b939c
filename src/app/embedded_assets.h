// The front-end build embedded in the executable ("frontend/dist").
#pragma once

#include "shell/assets.h"

namespace orv {

void AddEmbeddedAssets(shell::AssetSet& assets);

}  // namespace orv
