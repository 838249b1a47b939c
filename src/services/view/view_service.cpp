#include "services/view/view_service.h"

#include "base/log.h"
#include "services/frontend.h"

namespace orv {

void ViewService::Navigate(const std::string& path) {
  if (Frontend* f = CurrentFrontend()) f->Emit("service:view:navigate", path);
}

void ViewService::HandleBusEvents() {}

}  // namespace orv
