// Which of WebKit's two ways to bring a page onto the screen the web views
// use. The DMA-BUF renderer shares GPU buffers between the page's process and
// ours; without a GPU it runs on a software GL, whose start (loading a shader
// compiler, compiling the first shaders) costs the first window close to a
// second under a plain X server. The fallback draws through shared memory and
// needs no GL at all.
#pragma once

#include <optional>
#include <string>

namespace orv::shell {

struct RendererFacts {
  // What the user set WEBKIT_DISABLE_DMABUF_RENDERER to, when set: theirs wins.
  std::optional<std::string> user_choice;
  // A GPU render node ("/dev/dri/renderD128") this user can open.
  bool has_render_node = false;
};

struct RendererChoice {
  bool fallback = false;  // set WEBKIT_DISABLE_DMABUF_RENDERER=1 before the first web view
  std::string reason;     // for the log
};

RendererChoice ChooseRenderer(const RendererFacts& facts);

// The facts of this machine: the variable, and the render nodes in `dri_dir`.
RendererFacts ReadRendererFacts(const std::string& dri_dir = "/dev/dri");

}  // namespace orv::shell
