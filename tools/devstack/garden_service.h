// A hosting agent ("garden"): sign-in, the sapling list, planting and the
// install, start and stop actions. Saplings only change state; starting one
// that carries a registered server's token makes that server's session
// appear in the server list, stopping it makes it disappear.
#pragma once

#include <string>

#include "http_util.h"
#include "world.h"

namespace orv::devstack {

class GardenService {
 public:
  GardenService(World& world, char key, std::string user, std::string password);
  [[nodiscard]] const Router& Routes() const { return router_; }

 private:
  void Login(Call& c);
  void List(Call& c);
  void Plant(Call& c);
  void Action(Call& c);
  // Under the world lock: whether the request carries this agent's token.
  bool Authorized(const httplib::Request& req) REQUIRES(world_.Mu());

  World& world_;
  char key_;
  std::string user_;
  PasswordHash password_;
  Router router_;
};

}  // namespace orv::devstack
