// The renderer the web views are started with: the fallback exactly when only
// a software GL could serve the DMA-BUF renderer, and never over the user's
// own setting.
#include "shell/gtk/renderer_choice.h"

#include <gtest/gtest.h>

#include "base/fs.h"
#include "test_util/env.h"
#include "test_util/temp_dir.h"

namespace orv::shell {
namespace {

TEST(RendererChoice, FallbackOnlyWithoutARenderNodeAndNeverOverTheUsersSetting) {
  struct Case {
    RendererFacts facts;
    bool fallback;
  };
  const Case cases[] = {
      {{.user_choice = std::nullopt, .has_render_node = false}, true},
      {{.user_choice = std::nullopt, .has_render_node = true}, false},
      {{.user_choice = "0", .has_render_node = false}, false},
      {{.user_choice = "1", .has_render_node = true}, false},
  };
  for (const auto& c : cases) {
    const RendererChoice choice = ChooseRenderer(c.facts);
    EXPECT_EQ(choice.fallback, c.fallback) << choice.reason;
    EXPECT_FALSE(choice.reason.empty());
  }
}

TEST(RendererChoice, FactsComeFromTheRenderNodesAndTheVariable) {
  TempDir dri;
  UnsetEnv("WEBKIT_DISABLE_DMABUF_RENDERER");
  EXPECT_FALSE(ReadRendererFacts(dri.Path() + "/missing").has_render_node);
  ASSERT_TRUE(WriteFile(dri.Path() + "/card0", ""));
  EXPECT_FALSE(ReadRendererFacts(dri.Path()).has_render_node);  // a display node renders nothing by itself
  ASSERT_TRUE(WriteFile(dri.Path() + "/renderD128", ""));
  const RendererFacts facts = ReadRendererFacts(dri.Path());
  EXPECT_TRUE(facts.has_render_node);
  EXPECT_FALSE(facts.user_choice.has_value());
  SetEnv("WEBKIT_DISABLE_DMABUF_RENDERER", "0");
  EXPECT_EQ(ReadRendererFacts(dri.Path()).user_choice, "0");
  UnsetEnv("WEBKIT_DISABLE_DMABUF_RENDERER");
}

}  // namespace
}  // namespace orv::shell
