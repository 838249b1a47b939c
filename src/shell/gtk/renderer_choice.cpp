#include "shell/gtk/renderer_choice.h"

#include <unistd.h>

#include <cstdlib>

#include "base/fs.h"
#include "base/strings.h"

namespace orv::shell {

RendererChoice ChooseRenderer(const RendererFacts& facts) {
  if (facts.user_choice) {
    return {.fallback = false, .reason = "WEBKIT_DISABLE_DMABUF_RENDERER=" + *facts.user_choice + " set by the user"};
  }
  if (!facts.has_render_node) return {.fallback = true, .reason = "no GPU render node to open: software GL only"};
  return {.fallback = false, .reason = "a GPU render node is there"};
}

RendererFacts ReadRendererFacts(const std::string& dri_dir) {
  RendererFacts facts;
  if (const char* v = std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER")) facts.user_choice = v;
  for (const auto& e : ReadDir(dri_dir).value_or(std::vector<DirEntry>{})) {
    if (StartsWith(e.name, "renderD") && ::access(JoinPath(dri_dir, e.name).c_str(), R_OK | W_OK) == 0) {
      facts.has_render_node = true;
      break;
    }
  }
  return facts;
}

}  // namespace orv::shell
