// The one account API client of the process: the shared Client and the
// three endpoint groups on top of it, all using the one sign-in.
#pragma once

#include <memory>
#include <string_view>

#include "api/client.h"
#include "api/online_client.h"
#include "api/publisher_client.h"
#include "api/user_client.h"

namespace orv::api {

class ApiClient {
 private:
  std::unique_ptr<api::Client> owned_;  // first: the groups below refer to it

 public:
  explicit ApiClient(std::unique_ptr<api::Client> client)
      : owned_(std::move(client)), Client(*owned_), User(*owned_), Publisher(*owned_), Online(*owned_) {}
  ApiClient(const ApiClient&) = delete;
  ApiClient& operator=(const ApiClient&) = delete;

  api::Client& Client;
  UserClient User;
  PublisherClient Publisher;
  OnlineClient Online;  // starts with an empty token table
};

// An ApiClient on a new Client for `base_address` (empty: the installation's
// default); NewClient's error comes back unchanged.
Result<std::unique_ptr<ApiClient>> NewApiClient(std::string_view base_address);

}  // namespace orv::api
