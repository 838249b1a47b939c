/*
 * The name and version come from app-wide helpers and the page addresses from the settings, asked
 * anew on each call, while the two window flags live in this object behind one mutex.
 */
#include "services/app_state/app_state_service.h"

#include "base/app_info.h"
#include "base/settings.h"

namespace orv {

std::string AppStateService::GetAppName() { return std::string(kAppName); }
std::string AppStateService::GetAppVersion() { return GetAppVersionString(); }
std::string AppStateService::GetTermsOfServiceURL() { return GetSettings().terms_url; }

std::string AppStateService::GetResetPasswordURL() { return GetSettings().reset_password_url; }

bool AppStateService::GetIsInBackground() {
  MutexLock lock(mu_);
  return isInBackground_;
}

// Leaves isActive_ alone. Each call locks for one flag only, so a reader asking for both may see
// them from different moments.
void AppStateService::SetIsInBackground(bool value) {
  MutexLock lock(mu_);
  isInBackground_ = value;
}

bool AppStateService::GetIsActive() {
  MutexLock lock(mu_);
  return isActive_;
}

void AppStateService::SetIsActive(bool value) {
  MutexLock lock(mu_);
  isActive_ = value;
}

}  // namespace orv
