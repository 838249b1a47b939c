// The renderer the web views are started with: the installation setting
// first, then the user's own variable, then what an earlier blank first
// window taught, the NVIDIA driver and the render nodes; and a blank first
// window moving the next start one level on.
#include "shell/gtk/renderer_choice.h"

#include <gtest/gtest.h>

#include "base/fs.h"
#include "test_util/env.h"
#include "test_util/temp_dir.h"

namespace orv::shell {
namespace {

using enum RendererLevel;

TEST(RendererChoice, SettingThenUserThenWhatTheMachineShows) {
  struct Case {
    RendererFacts facts;
    RendererLevel level;
    bool chosen;
  };
  // The machine every case starts from unless it takes empty facts. with() receives the facts by
  // value, so each case changes its own copy and gpu stays as it is.
  const RendererFacts gpu{.has_render_node = true};
  const auto with = [](RendererFacts f, auto change) {
    change(f);
    return f;
  };
  const Case cases[] = {
      {gpu, kDefault, true},
      {RendererFacts{}, kFallback, true},  // software GL only
      {with(gpu, [](RendererFacts& f) { f.nvidia_driver = true; }), kFallback, true},
      {with(gpu, [](RendererFacts& f) { f.remembered = kFallback; }), kFallback, true},
      {with(gpu, [](RendererFacts& f) { f.remembered = kFallbackWithoutCompositing; }), kFallbackWithoutCompositing,
       true},
      // The user's variable wins over the machine, the setting over both.
      {with(RendererFacts{}, [](RendererFacts& f) { f.user_choice = "0"; }), kDefault, false},
      {with(gpu,
            [](RendererFacts& f) {
              // "1" gives kDefault just as "0" does above: the value picks no level, its presence
              // only keeps the launcher from choosing one. The NVIDIA driver alone would have
              // given kFallback.
              f.user_choice = "1";
              f.nvidia_driver = true;
            }),
       kDefault, false},
      {with(gpu,
            [](RendererFacts& f) {
              // chosen is false although the level is a fallback: it tells who decided, not what
              // was decided.
              f.setting = RendererSetting::kFallback;
              f.user_choice = "0";
            }),
       kFallback, false},
      {with(RendererFacts{},
            [](RendererFacts& f) {
              // No render node, the NVIDIA driver and a remembered level each speak for a
              // fallback, and the setting still overrules all three.
              f.setting = RendererSetting::kDmabuf;
              f.nvidia_driver = true;
              f.remembered = kFallbackWithoutCompositing;
            }),
       kDefault, false},
  };
  // The cases carry no names, so a failure is told by its index and the reason the choice gives.
  for (size_t i = 0; i < std::size(cases); ++i) {
    const RendererChoice choice = ChooseRenderer(cases[i].facts);
    EXPECT_EQ(choice.level, cases[i].level) << i << ": " << choice.reason;
    EXPECT_EQ(choice.chosen, cases[i].chosen) << i << ": " << choice.reason;
    // Fallback() holds for both levels past kDefault, CompositingOff() for the last one only.
    EXPECT_EQ(choice.Fallback(), cases[i].level != kDefault) << i;
    EXPECT_EQ(choice.CompositingOff(), cases[i].level == kFallbackWithoutCompositing) << i;
    EXPECT_FALSE(choice.reason.empty());
  }
}

TEST(RendererChoice, SettingWords) {
  EXPECT_EQ(ParseRendererSetting(""), RendererSetting::kAuto);
  EXPECT_EQ(ParseRendererSetting("auto"), RendererSetting::kAuto);
  // Case and surrounding spaces do not matter, but an unknown word is an error and does not
  // quietly become kAuto.
  EXPECT_EQ(ParseRendererSetting(" DMABUF "), RendererSetting::kDmabuf);
  EXPECT_EQ(ParseRendererSetting("fallback"), RendererSetting::kFallback);
  EXPECT_FALSE(ParseRendererSetting("software"));
}

TEST(RendererChoice, FactsComeFromTheMachineAndTheMemory) {
  TempDir tmp;
  // ReadRendererFacts reads the process environment, so a value set on the tester's machine would
  // otherwise win over the facts built here.
  UnsetEnv("WEBKIT_DISABLE_DMABUF_RENDERER");
  // None of these paths exists yet: missing folders count as absent hardware, and a missing memory
  // file as kDefault.
  RendererPlaces places{.dri_dir = tmp.Path() + "/dri",
                        .modules_dir = tmp.Path() + "/module",
                        .memory_file = tmp.Path() + "/data/renderer"};
  RendererFacts facts = ReadRendererFacts(places, RendererSetting::kAuto);
  EXPECT_FALSE(facts.has_render_node);
  EXPECT_FALSE(facts.nvidia_driver);
  EXPECT_EQ(facts.remembered, kDefault);

  ASSERT_TRUE(MkdirAll(places.dri_dir, 0755));
  ASSERT_TRUE(WriteFile(places.dri_dir + "/card0", ""));
  EXPECT_FALSE(ReadRendererFacts(places, RendererSetting::kAuto).has_render_node)
      << "a display node renders nothing by itself";
  ASSERT_TRUE(WriteFile(places.dri_dir + "/renderD128", ""));
  ASSERT_TRUE(MkdirAll(places.modules_dir + "/nouveau", 0755));
  facts = ReadRendererFacts(places, RendererSetting::kDmabuf);
  EXPECT_TRUE(facts.has_render_node);
  EXPECT_FALSE(facts.nvidia_driver) << "the free driver is another module";
  EXPECT_EQ(facts.setting, RendererSetting::kDmabuf);
  ASSERT_TRUE(MkdirAll(places.modules_dir + "/nvidia", 0755));
  EXPECT_TRUE(ReadRendererFacts(places, RendererSetting::kAuto).nvidia_driver);

  SetEnv("WEBKIT_DISABLE_DMABUF_RENDERER", "0");
  EXPECT_EQ(ReadRendererFacts(places, RendererSetting::kAuto).user_choice, "0");
  // Left set, the variable would make every choice below the user's own, and a blank window would
  // then have nothing to move.
  UnsetEnv("WEBKIT_DISABLE_DMABUF_RENDERER");

  // A blank first window moves the next start one level on, up to the last;
  // a level the launcher did not choose is not its to change.
  RendererChoice choice = ChooseRenderer(ReadRendererFacts(places, RendererSetting::kAuto));
  // The render node and the NVIDIA module are both in place by now, and nothing is remembered, so
  // the driver alone brings kFallback.
  ASSERT_EQ(choice.level, kFallback) << choice.reason;
  EXPECT_EQ(RememberBlankFirstWindow(choice, places.memory_file), kFallbackWithoutCompositing);
  choice = ChooseRenderer(ReadRendererFacts(places, RendererSetting::kAuto));
  EXPECT_EQ(choice.level, kFallbackWithoutCompositing) << choice.reason;
  // There is no level after the last one: nothing is returned and the file keeps its word.
  EXPECT_EQ(RememberBlankFirstWindow(choice, places.memory_file), std::nullopt);
  EXPECT_EQ(ReadFile(places.memory_file).value_or(""), "fallback-without-compositing\n");

  // An unknown word in the file reads as kDefault, the same as no file, so the machine's facts
  // decide again.
  ASSERT_TRUE(WriteFile(places.memory_file, "nonsense\n"));
  facts = ReadRendererFacts(places, RendererSetting::kAuto);
  EXPECT_EQ(facts.remembered, kDefault);
  // With the module gone and the memory unreadable, the render node alone gives kDefault, the one
  // starting level not yet tried with a blank window.
  ASSERT_TRUE(Remove(places.modules_dir + "/nvidia"));
  choice = ChooseRenderer(ReadRendererFacts(places, RendererSetting::kAuto));
  ASSERT_EQ(choice.level, kDefault) << choice.reason;
  EXPECT_EQ(RememberBlankFirstWindow(choice, places.memory_file), kFallback);
  EXPECT_EQ(ReadFile(places.memory_file).value_or(""), "fallback\n");
  // The level is kFallback again, but by the setting. Had the launcher chosen it, the blank window
  // would have moved it on to kFallbackWithoutCompositing, as above.
  choice = ChooseRenderer(ReadRendererFacts(places, RendererSetting::kFallback));
  EXPECT_EQ(RememberBlankFirstWindow(choice, places.memory_file), std::nullopt);
  EXPECT_EQ(ReadFile(places.memory_file).value_or(""), "fallback\n");
}

}  // namespace
}  // namespace orv::shell
