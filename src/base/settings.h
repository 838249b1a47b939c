// Settings an installation provides. Built-in defaults come from the build
// (cmake/Settings.cmake); a file "orvanta-settings.json" beside the executable
// overrides them, and ORVANTA_* environment variables override both. Secrets
// (the hosting-agent password) have no built-in value.
#pragma once

#include <optional>
#include <string>

#include "base/time.h"

namespace orv {

struct Settings {
  std::string api_base;            // ORVANTA_API_BASE: account and publishing API
  std::string cdn_base;            // ORVANTA_CDN_BASE: content delivery, without "/v1"
  std::string release_feed_base;   // ORVANTA_RELEASE_FEED_BASE
  std::string release_keys;        // ORVANTA_RELEASE_KEYS: public keys that may sign the feed, comma-separated
  std::string terms_url;           // ORVANTA_TERMS_URL
  std::string reset_password_url;  // ORVANTA_RESET_PASSWORD_URL: where the account site resets a password
  std::string garden_a;            // ORVANTA_GARDEN_A: host:port of hosting agent "A"
  std::string garden_b;            // ORVANTA_GARDEN_B
  std::string garden_a_label;      // ORVANTA_GARDEN_A_LABEL: what the pages call agent "A"
  std::string garden_b_label;      // ORVANTA_GARDEN_B_LABEL
  std::string garden_user;         // ORVANTA_GARDEN_USER
  std::string garden_password;     // ORVANTA_GARDEN_PASSWORD
  // ORVANTA_RENDERER: how the windows draw their pages on Linux: "auto"
  // (empty: chosen by the machine), "dmabuf" or "fallback".
  std::string renderer;
};

// Read once, on first use.
const Settings& GetSettings();

// Reads the settings afresh from `file` (may be empty for none) and the
// environment; used by GetSettings and by tests.
Settings LoadSettings(const std::string& file);

// A wait that tests shorten through the environment (ORVANTA_*_MS, for the
// real launcher they drive): a positive whole number of milliseconds, or none
// when the variable is unset or reads otherwise, so the program keeps its own.
std::optional<Duration> WaitFromEnv(const char* name);

}  // namespace orv
