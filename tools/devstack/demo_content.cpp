#include "demo_content.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "base/fs.h"
#include "base/json.h"
#include "game/records.h"
#include "png.h"

namespace orv::devstack {
namespace {

// Incompressible bytes from a fixed seed.
std::string RandomBytes(uint64_t seed, size_t n) {
  std::mt19937_64 rng(seed);
  std::string out(n, '\0');
  for (size_t i = 0; i < n; i += 8) {
    uint64_t v = rng();
    for (size_t k = 0; k < 8 && i + k < n; ++k) out[i + k] = static_cast<char>(v >> (8 * k));
  }
  return out;
}

// Text-like bytes that compress about as well as game data files do.
std::string WordBytes(uint64_t seed, size_t n) {
  static constexpr std::array<const char*, 16> kWords = {
      "krelon ",  "ridge ", "sunset ", "harbor ", "vanguard ", "reclaimer ", "embankment ", "signal ",
      "texture ", "mesh ",  "lod0 ",   "lod1 ",   "normal ",   "albedo ",    "spawn ",      "\n"};
  std::mt19937_64 rng(seed);
  std::string out;
  out.reserve(n + 16);
  while (out.size() < n) {
    uint64_t v = rng();
    out += kWords[v % kWords.size()];
    if ((v >> 8) % 5 == 0) out += static_cast<char>('a' + (v >> 16) % 26);
  }
  out.resize(n);
  return out;
}

std::string Gradient(uint32_t w, uint32_t h, bool alpha, std::array<uint8_t, 3> from, std::array<uint8_t, 3> to) {
  return EncodePng(w, h, alpha, [&](uint32_t x, uint32_t y, uint8_t* px) {
    const double t = (static_cast<double>(x) / w + static_cast<double>(y) / h) / 2.0;
    // A soft ring in the middle so the images are not plain gradients.
    const double dx = static_cast<double>(x) - w / 2.0, dy = static_cast<double>(y) - h / 2.0;
    const double r = std::sqrt(dx * dx + dy * dy) / (std::min(w, h) / 2.0);
    const double ring = std::abs(r - 0.6) < 0.05 ? 0.35 : 0.0;
    for (int c = 0; c < 3; ++c) {
      const double v = from[c] + (to[c] - from[c]) * t + 255.0 * ring;
      px[c] = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
    }
    if (alpha) px[3] = r < 0.9 ? 255 : 0;
  });
}

Status Put(const std::string& root, const std::string& rel, std::string_view data, mode_t mode = 0644) {
  const std::string path = JoinPath(root, rel);
  if (auto s = MkdirAll(DirName(path), 0755); !s) return s;
  if (auto s = WriteFile(path, data, mode); !s) return s;
  // The umask must not decide the bits that end up in the package.
  return SetMode(path, mode);
}

}  // namespace

std::string DemoVersionLabel(int version) { return version == 1 ? "1.0.0" : "1.1.0"; }

Status WriteDemoTree(const std::string& dir, int version, const std::string& game_binary) {
  if (version != 1 && version != 2) return Fail(Errorf("no demo version {}", version));
  const std::string label = DemoVersionLabel(version);
  auto game = ReadFile(game_binary);
  if (!game) return Fail(Errorf("demo game program: {}", game.error()));
  // Each version's program carries its own product version: in bytes (a
  // Linux program's note) and in UTF-16 (a Windows program's version
  // resource), padded with zeros to the placeholder's length.
  constexpr std::string_view kPlaceholder = "@@ORVANTA-PRODUCT-VERSION@@";
  const auto utf16 = [](std::string_view text) {
    std::string out;
    for (char c : text) out += {c, '\0'};
    return out;
  };
  bool stamped = false;
  for (const std::string& form : {std::string(kPlaceholder), utf16(kPlaceholder)}) {
    const size_t at = game->find(form);
    if (at == std::string::npos) continue;
    std::string with_label(form.size(), '\0');
    const std::string text = form.size() == kPlaceholder.size() ? label : utf16(label);
    with_label.replace(0, text.size(), text);
    game->replace(at, form.size(), with_label);
    stamped = true;
  }
  if (!stamped) return Fail("demo game program: no product version placeholder");

  // The start configuration in the launcher's own record.
  game::GameLauncherConfig cfg{"Krelon", {{"Play Krelon", kDemoGameExec, {"-windowed", "-profile=default"}}}};
  if (version == 2) cfg.StartProfiles.push_back({"Play Krelon (safe mode)", kDemoGameExec, {"-safe-mode"}});
  auto cfg_text = EncodeJson(cfg, JsonStyle{.indent = 2, .trailing_newline = true});
  if (!cfg_text) return Fail(cfg_text.error());

  std::vector<std::pair<std::string, std::string>> files = {
      {"orvanta-launcher.json", *cfg_text},
      {"README.txt", "Krelon " + label + "\n\nA demo game for the Orvanta Launcher devstack.\n"},
      {"config/settings.ini",
       "[display]\nwindowed=true\nfov=" + std::string(version == 1 ? "90" : "100") + "\n[net]\nregion=auto\n"},
      {"data/empty.cfg", ""},
      // Two files with the same content: one set of chunks serves both.
      {"data/shared/copy-a.bin", RandomBytes(7, 100'000)},
      {"data/shared/copy-b.bin", RandomBytes(7, 100'000)},
      {"data/textures.pak", WordBytes(3, 700'000)},
      {"images/appicon.png", Gradient(256, 256, true, {174, 122, 54}, {40, 30, 20})},
      {"images/Hero.png", Gradient(1280, 412, false, {30, 40, 60}, {175, 122, 57})},
      {"images/Logo.png", Gradient(640, 360, true, {255, 255, 255}, {175, 122, 57})},
      {"images/Banner.png", Gradient(600, 900, false, {20, 20, 30}, {175, 122, 57})},
      {"images/Preview.png", Gradient(920, 430, false, {175, 122, 57}, {20, 30, 40})},
  };
  std::string world = RandomBytes(1, 1'200'000);
  if (version == 1) {
    files.emplace_back("data/legacy.pak", WordBytes(5, 150'000));
  } else {
    // A patch in the middle of the world data and a new map.
    const std::string patch = RandomBytes(2, 100'000);
    std::copy(patch.begin(), patch.end(), world.begin() + 600'000);
    files.emplace_back("data/maps/sunset-ridge.pak", RandomBytes(11, 300'000));
  }
  files.emplace_back("data/world.pak", std::move(world));

  if (auto s = MkdirAll(dir, 0755); !s) return s;
  for (const auto& [rel, data] : files) {
    if (auto s = Put(dir, rel, data); !s) return s;
  }
  return Put(dir, kDemoGameExec, *game, 0755);
}

}  // namespace orv::devstack
