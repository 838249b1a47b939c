/*
 * GetSettings looks for a file next to the executable and has LoadSettings fill one Settings in
 * layers, where the later write wins: build-time macros, then JSON decoded through the Describe
 * table, then environment variables. The order of those steps is the precedence, so moving one
 * changes which source wins. WaitFromEnv stands apart: it reads its variable at each call and
 * touches no Settings.
 */
#include "base/settings.h"

#include <unistd.h>

#include <cstdlib>

#include "base/fs.h"
#include "base/json.h"
#include "base/log.h"
#include "base/strings.h"

namespace orv {

// A new setting needs an entry here to be read from the file, besides its FromEnv line in
// LoadSettings.
constexpr auto Describe(std::type_identity<Settings>) {
  return record(
      "Settings", field("apiBase", &Settings::api_base, omit_empty), field("cdnBase", &Settings::cdn_base, omit_empty),
      field("releaseFeedBase", &Settings::release_feed_base, omit_empty),
      field("releaseKeys", &Settings::release_keys, omit_empty), field("termsUrl", &Settings::terms_url, omit_empty),
      field("resetPasswordUrl", &Settings::reset_password_url, omit_empty),
      field("gardenA", &Settings::garden_a, omit_empty), field("gardenB", &Settings::garden_b, omit_empty),
      field("gardenALabel", &Settings::garden_a_label, omit_empty),
      field("gardenBLabel", &Settings::garden_b_label, omit_empty),
      field("gardenUser", &Settings::garden_user, omit_empty),
      field("gardenPassword", &Settings::garden_password, omit_empty),
      field("renderer", &Settings::renderer, omit_empty));
}

namespace {

// An unset variable leaves `out` alone, while one set to an empty text replaces the value with an
// empty one.
void FromEnv(const char* name, std::string& out) {
  if (const char* v = std::getenv(name); v != nullptr) out = v;
}

// Empty when the executable's path can't be found, which LoadSettings takes as no file.
std::string SettingsFileBesideExecutable() {
  auto self = ExecutablePath();
  return self ? JoinPath(DirName(*self), "orvanta-settings.json") : std::string();
}

}  // namespace

// "250" gives 250 ms; "0", "-5" and "1.5" all give none.
std::optional<Duration> WaitFromEnv(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr) return std::nullopt;
  auto ms = ParseInt64(text);
  if (!ms || *ms <= 0) return std::nullopt;
  return std::chrono::milliseconds(*ms);
}

Settings LoadSettings(const std::string& file) {
  Settings s;
  // The garden user, its password and the renderer get no default here and stay empty unless a
  // later layer sets them.
  s.api_base = ORV_DEFAULT_API_BASE;
  s.cdn_base = ORV_DEFAULT_CDN_BASE;
  s.release_feed_base = ORV_DEFAULT_RELEASE_FEED_BASE;
  s.release_keys = ORV_DEFAULT_RELEASE_KEYS;
  s.terms_url = ORV_DEFAULT_TERMS_URL;
  s.reset_password_url = ORV_DEFAULT_RESET_PASSWORD_URL;
  s.garden_a = ORV_DEFAULT_GARDEN_A;
  s.garden_b = ORV_DEFAULT_GARDEN_B;
  s.garden_a_label = ORV_DEFAULT_GARDEN_A_LABEL;
  s.garden_b_label = ORV_DEFAULT_GARDEN_B_LABEL;
  if (!file.empty()) {
    // A file that can't be read is skipped without a log line; only a failed decode is logged, and
    // loading still goes on to the environment.
    if (auto text = ReadFile(file); text) {
      if (auto st = DecodeJson(*text, s); !st) Logf("settings: ignoring {}: {}", file, st.error().Message());
    }
  }
  FromEnv("ORVANTA_API_BASE", s.api_base);
  FromEnv("ORVANTA_CDN_BASE", s.cdn_base);
  FromEnv("ORVANTA_RELEASE_FEED_BASE", s.release_feed_base);
  FromEnv("ORVANTA_RELEASE_KEYS", s.release_keys);
  FromEnv("ORVANTA_TERMS_URL", s.terms_url);
  FromEnv("ORVANTA_RESET_PASSWORD_URL", s.reset_password_url);
  FromEnv("ORVANTA_GARDEN_A", s.garden_a);
  FromEnv("ORVANTA_GARDEN_B", s.garden_b);
  FromEnv("ORVANTA_GARDEN_A_LABEL", s.garden_a_label);
  FromEnv("ORVANTA_GARDEN_B_LABEL", s.garden_b_label);
  FromEnv("ORVANTA_GARDEN_USER", s.garden_user);
  FromEnv("ORVANTA_GARDEN_PASSWORD", s.garden_password);
  FromEnv("ORVANTA_RENDERER", s.renderer);
  return s;
}

const Settings& GetSettings() {
  // Later changes to the file or environment don't show in this process.
  static const Settings settings = LoadSettings(SettingsFileBesideExecutable());
  return settings;
}

}  // namespace orv
