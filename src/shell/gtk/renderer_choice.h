// Which of WebKit's ways to bring a page onto the screen the web views use.
// The DMA-BUF renderer shares GPU buffers between the page's process and
// ours; without a GPU it runs on a software GL, whose start (loading a shader
// compiler, compiling the first shaders) costs the first window close to a
// second under a plain X server, and with the NVIDIA driver and on some
// Wayland compositors its windows stay blank. The fallback draws through
// shared memory and needs no GL at all; where even that stays blank, the
// pages are drawn without compositing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orv::shell {

// The installation setting "renderer" (ORVANTA_RENDERER): "auto" (or empty)
// chooses by the machine; "dmabuf" and "fallback" force either way.
enum class RendererSetting { kAuto, kDmabuf, kFallback };
std::optional<RendererSetting> ParseRendererSetting(std::string_view text);

// How far from WebKit's default the views are drawn, in the order tried.
enum class RendererLevel { kDefault = 0, kFallback = 1, kFallbackWithoutCompositing = 2 };

struct RendererFacts {
  RendererSetting setting = RendererSetting::kAuto;
  // What the user set WEBKIT_DISABLE_DMABUF_RENDERER to, when set: theirs
  // wins over anything but the installation setting.
  std::optional<std::string> user_choice;
  // A GPU render node ("/dev/dri/renderD128") this user can open.
  bool has_render_node = false;
  // The NVIDIA kernel driver is loaded (its module is in /sys/module).
  bool nvidia_driver = false;
  // The level an earlier start's first window drew nothing with made
  // necessary (kDefault when none did).
  RendererLevel remembered = RendererLevel::kDefault;
};

struct RendererChoice {
  RendererLevel level = RendererLevel::kDefault;
  // Whether the launcher chose (the setting is "auto" and the user set no
  // variable): only then does a blank first window move the next start on.
  bool chosen = false;
  std::string reason;  // for the log

  // WEBKIT_DISABLE_DMABUF_RENDERER=1 before the first web view.
  [[nodiscard]] bool Fallback() const { return level != RendererLevel::kDefault; }
  // WEBKIT_DISABLE_COMPOSITING_MODE=1 too.
  [[nodiscard]] bool CompositingOff() const { return level == RendererLevel::kFallbackWithoutCompositing; }
};

RendererChoice ChooseRenderer(const RendererFacts& facts);

// Where the facts are read; tests pass a tree of their own.
struct RendererPlaces {
  std::string dri_dir = "/dev/dri";
  std::string modules_dir = "/sys/module";
  // What an earlier blank first window taught; under the data folder.
  std::string memory_file;
};
RendererPlaces DefaultRendererPlaces();

// The facts of this machine: the variable, the render nodes, the driver and
// the memory of earlier starts; `setting` is the installation's.
RendererFacts ReadRendererFacts(const RendererPlaces& places, RendererSetting setting);

// The first window of a start drew nothing in time: the next start goes one
// level further, when the launcher chose this one. Returns the level the
// next start uses, none when nothing changes.
std::optional<RendererLevel> RememberBlankFirstWindow(const RendererChoice& choice, const std::string& memory_file);

}  // namespace orv::shell
