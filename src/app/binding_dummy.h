// A service whose only operation takes a record of every account API shape,
// so that those shapes are part of the interface the pages are built against.
// Nothing calls it.
#pragma once

#include "api/records.h"

namespace orv {

struct BindingDummy {
  api::User User;
  api::CreateUserProps CreateUserProps;
  api::UpdateUserProps UpdateUserProps;
  api::UserEmail UserEmail;
  api::Publisher Publisher;
  api::ServerRegion ServerRegion;
  api::Server Server;
  api::CreateServerProps CreateServerProps;
  api::ServerSession ServerSession;
};
constexpr auto Describe(std::type_identity<BindingDummy>) {
  return record("BindingDummy", field("user", &BindingDummy::User),
                field("createUserProps", &BindingDummy::CreateUserProps),
                field("updateUserProps", &BindingDummy::UpdateUserProps), field("userEmail", &BindingDummy::UserEmail),
                field("publisher", &BindingDummy::Publisher), field("serverRegion", &BindingDummy::ServerRegion),
                field("server", &BindingDummy::Server), field("createServerProps", &BindingDummy::CreateServerProps),
                field("serverSession", &BindingDummy::ServerSession));
}

class BindingDummyService {
 public:
  void Dummy(const BindingDummy& /*dummy*/) {}
};

}  // namespace orv
