// The launcher's name, version, terms-of-service and password-reset pages,
// and whether the main window is in the background and whether it has the
// focus; the window events write the flags, the game-state monitor reads them.
#pragma once

#include <string>

#include "base/sync.h"

namespace orv {

class AppStateService {
 public:
  std::string GetAppName();
  // The version string shown to users, v1.0.1-alpha0.
  std::string GetAppVersion();
  // The terms-of-service page, an installation setting; the pages open it in
  // the system browser.
  std::string GetTermsOfServiceURL();
  // The account site's page where a forgotten password is reset, an
  // installation setting like the terms; empty when the installation has none.
  std::string GetResetPasswordURL();
  bool GetIsInBackground();
  void SetIsInBackground(bool value);
  bool GetIsActive();
  void SetIsActive(bool value);

 private:
  Mutex mu_;
  bool isInBackground_ GUARDED_BY(mu_) = false;
  bool isActive_ GUARDED_BY(mu_) = false;
};

}  // namespace orv
