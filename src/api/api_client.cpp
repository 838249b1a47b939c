/*
 * Wraps a freshly made Client in an ApiClient and passes a failed creation on unchanged.
 */
#include "api/api_client.h"

namespace orv::api {

Result<std::unique_ptr<ApiClient>> NewApiClient(std::string_view base_address) {
  auto client = NewClient(base_address);
  if (!client) return Fail(client.error());
  return std::make_unique<ApiClient>(std::move(*client));
}

}  // namespace orv::api
