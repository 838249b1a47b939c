/*
 * Forwards selected bus events to the pages, so their publishers need not know the page event
 * names. The frontend is looked up at each event, and an event that arrives while there is none is
 * dropped.
 */
#include "services/view/view_service.h"

#include "base/log.h"
#include "services/bus_events.h"
#include "shell/frontend.h"

namespace orv {

ViewService::ViewService(Bus& bus) : bus_(bus) {}

void ViewService::Navigate(const std::string& path) {
  if (Frontend* f = CurrentFrontend()) f->Emit("service:view:navigate", path);
}

// Each call adds another set of four subscriptions, so a second call would send each event to the
// pages twice. Nothing is forwarded before the first call.
void ViewService::HandleBusEvents() {
  subscriptions_.push_back(bus_.Subscribe(events::UserAuthenticated, [](const UserAuthenticatedEventPayload& p) {
    Printf("** On Handler: Sending Event: {}\n", events::UserAuthenticated.name);
    if (Frontend* f = CurrentFrontend()) f->Emit("service:view:authenticated", p);
  }));
  subscriptions_.push_back(bus_.Subscribe(events::UserLogout, [](const UserLogoutEventPayload&) {
    if (Frontend* f = CurrentFrontend()) f->Emit("service:view:logout", UserLogoutEventPayload{});
  }));
  subscriptions_.push_back(bus_.Subscribe(events::UserIsPublisher, [](const UserIsPublisherEventPayload& p) {
    if (Frontend* f = CurrentFrontend()) f->Emit("service:view:is-publisher", p);
  }));
  subscriptions_.push_back(bus_.Subscribe(events::BranchConfigUpdated, [](const BranchConfigUpdatedEventPayload& p) {
    if (Frontend* f = CurrentFrontend()) f->Emit("service:view:branch-config-updated", p);
  }));
}

}  // namespace orv
