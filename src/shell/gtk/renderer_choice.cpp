/*
 * Picks how far from WebKit's default the web views are drawn and keeps that decision across
 * starts. The environment variable, the device and module folders and a one-word memory file are
 * gathered into a set of facts, and a pure function turns those into a level with a reason. When a
 * first window stays blank, the next level is written to the memory file, and the following start
 * reads it back as one of its facts.
 */
#include "shell/gtk/renderer_choice.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "base/app_info.h"
#include "base/fs.h"
#include "base/strings.h"

namespace orv::shell {

namespace {

constexpr std::string_view kFallbackWord = "fallback";
constexpr std::string_view kNoCompositingWord = "fallback-without-compositing";

// An unset path, an unreadable file and an unknown word all give the default level, so deleting
// the memory file starts the choice afresh. Surrounding space is trimmed because the word is
// written with a newline.
RendererLevel ReadMemory(const std::string& file) {
  if (file.empty()) return RendererLevel::kDefault;
  const std::string text = ReadFile(file).value_or("");
  const std::string_view word = TrimSpace(text);
  if (word == kNoCompositingWord) return RendererLevel::kFallbackWithoutCompositing;
  if (word == kFallbackWord) return RendererLevel::kFallback;
  return RendererLevel::kDefault;
}

}  // namespace

std::optional<RendererSetting> ParseRendererSetting(std::string_view text) {
  const std::string word = ToLower(TrimSpace(text));
  if (word.empty() || word == "auto") return RendererSetting::kAuto;
  if (word == "dmabuf") return RendererSetting::kDmabuf;
  if (word == "fallback") return RendererSetting::kFallback;
  return std::nullopt;
}

// The first matching rule wins, so the order of the checks is the order of precedence.
RendererChoice ChooseRenderer(const RendererFacts& facts) {
  using enum RendererLevel;
  if (facts.setting == RendererSetting::kDmabuf) {
    return {.level = kDefault, .chosen = false, .reason = "the installation setting renderer=dmabuf"};
  }
  if (facts.setting == RendererSetting::kFallback) {
    return {.level = kFallback, .chosen = false, .reason = "the installation setting renderer=fallback"};
  }
  // The default level keeps Fallback() false, and chosen = false keeps a blank window from being
  // remembered.
  if (facts.user_choice) {
    return {.level = kDefault,
            .chosen = false,
            .reason = "WEBKIT_DISABLE_DMABUF_RENDERER=" + *facts.user_choice + " set by the user"};
  }
  // Memory is checked before the driver because it may be further along: with NVIDIA loaded and
  // this level remembered, the driver rule would go back to kFallback.
  if (facts.remembered == kFallbackWithoutCompositing) {
    return {.level = kFallbackWithoutCompositing,
            .chosen = true,
            .reason = "an earlier first window drew nothing even through shared memory"};
  }
  if (facts.remembered == kFallback) {
    return {
        .level = kFallback, .chosen = true, .reason = "an earlier first window drew nothing with the DMA-BUF renderer"};
  }
  if (facts.nvidia_driver) {
    return {
        .level = kFallback, .chosen = true, .reason = "the NVIDIA driver is loaded: its DMA-BUF windows stay blank"};
  }
  if (!facts.has_render_node) {
    return {.level = kFallback, .chosen = true, .reason = "no GPU render node to open: software GL only"};
  }
  return {.level = kDefault, .chosen = true, .reason = "a GPU render node is there"};
}

RendererPlaces DefaultRendererPlaces() {
  RendererPlaces places;
  places.memory_file = JoinPath(GetAppDataPath(), "renderer");
  return places;
}

RendererFacts ReadRendererFacts(const RendererPlaces& places, RendererSetting setting) {
  RendererFacts facts;
  facts.setting = setting;
  // A variable set to an empty string still counts as the user's choice.
  if (const char* v = std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER")) facts.user_choice = v;
  for (const auto& e : ReadDir(places.dri_dir).value_or(std::vector<DirEntry>{})) {
    // Being listed is not enough: a node this user may not both read and write is passed over.
    if (StartsWith(e.name, "renderD") && ::access(JoinPath(places.dri_dir, e.name).c_str(), R_OK | W_OK) == 0) {
      facts.has_render_node = true;
      break;
    }
  }
  facts.nvidia_driver = Exists(JoinPath(places.modules_dir, "nvidia")).value_or(false);
  facts.remembered = ReadMemory(places.memory_file);
  return facts;
}

std::optional<RendererLevel> RememberBlankFirstWindow(const RendererChoice& choice, const std::string& memory_file) {
  if (!choice.chosen || choice.level == RendererLevel::kFallbackWithoutCompositing || memory_file.empty()) {
    return std::nullopt;
  }
  // The enum values are consecutive, so adding one gives the next level: kFallback (1) becomes
  // kFallbackWithoutCompositing (2). The last level was turned away above.
  const RendererLevel next = static_cast<RendererLevel>(static_cast<int>(choice.level) + 1);
  const std::string_view word = next == RendererLevel::kFallback ? kFallbackWord : kNoCompositingWord;
  if (!MkdirAll(DirName(memory_file), 0755)) return std::nullopt;
  if (!WriteFileAtomic(memory_file, std::string(word) + "\n")) return std::nullopt;
  return next;
}

}  // namespace orv::shell
