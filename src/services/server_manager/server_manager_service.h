// The server manager behind the publisher's "Server Manager" tab: game
// servers hosted on the maker's hosting agents ("gardens"). A server is
// registered with the account API and then planted on an agent as a sapling
// carrying the server token the API issued; the agent installs, starts and
// stops saplings. Every agent call signs in to the agent first.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "api/api_client.h"
#include "base/json.h"
#include "base/settings.h"
#include "base/time.h"
#include "services/server_manager/agent_records.h"

namespace orv {

// How long one agent request may take, body included. Agents answer at once
// (actions only change a sapling's state), so this only bounds a hung agent.
inline constexpr Duration kAgentRequestTimeout = std::chrono::seconds(30);

// Where the agents are and how to sign in to them; an installation's
// settings, never built in.
struct GardenSettings {
  std::string AddressA;  // host:port of agent "A"
  std::string AddressB;
  std::string LabelA;  // what the pages call agent "A"
  std::string LabelB;
  std::string User;
  std::string Password;
  Duration RequestTimeout = kAgentRequestTimeout;
};
GardenSettings GardenSettingsFrom(const Settings& settings);

// One agent box as the pages offer it for choosing.
struct Garden {
  std::string Key;  // "A" or "B"
  std::string Label;
};
constexpr auto Describe(std::type_identity<Garden>) {
  return record("Garden", field("key", &Garden::Key), field("label", &Garden::Label));
}

// What JSONRequest brings back: the whole body and the status, whatever it is.
struct AgentResponse {
  std::string Body;
  int StatusCode = 0;
};

// One JSON request with a client of its own. `body_json` is the encoded body
// or none; Content-Type is always "application/json" unless `headers`
// replaces it. Only failing to send or to read is an error; judging the
// status is the caller's job. A failed read of the body still reports the
// status, as the error's AgentResponse payload.
Result<AgentResponse> JSONRequest(std::string_view method, const std::string& url,
                                  const std::optional<std::string>& body_json,
                                  const std::map<std::string, std::string>& headers, Duration timeout);

// The same with a record encoded as the body (none when null).
template <class T>
Result<AgentResponse> JSONRequest(std::string_view method, const std::string& url, const T* body,
                                  const std::map<std::string, std::string>& headers, Duration timeout) {
  std::optional<std::string> encoded;
  if (body != nullptr) {
    auto text = EncodeJson(*body);
    if (!text) return Fail(Errorf("failed to marshal request data: {}", text.error()));
    encoded = std::move(*text);
  }
  return JSONRequest(method, url, encoded, headers, timeout);
}

class ServerManagerService {
 public:
  explicit ServerManagerService(api::ApiClient& api, GardenSettings gardens = GardenSettingsFrom(GetSettings()))
      : api_(api), gardens_(std::move(gardens)) {}

  // The boxes "A" and "B" with their configured labels; an empty label is
  // replaced by the key, so no entry of the page's choice is blank.
  std::vector<Garden> ListGardens() const;
  Result<std::vector<garden::SaplingContext>> FetchSaplingList(const std::string& garden_key);
  // Registers "Founder Playtest Server - <key> - <number>" for the game and
  // plants it on the agent. A failure after the registration leaves the
  // registered server in place.
  Status CreateKrelonServer(const std::string& garden_key, const std::string& server_number);
  Status SaplingActionInstall(const std::string& garden_key, int32_t sapling_id);
  Status SaplingActionStart(const std::string& garden_key, int32_t sapling_id);
  Status SaplingActionStop(const std::string& garden_key, int32_t sapling_id);
  // The answer's results; an empty map sends no "parameters" key.
  Result<RawJson> RunSaplingAction(const std::string& garden_key, int32_t sapling_id, const std::string& action_name,
                                   const std::map<std::string, std::string>& parameters);

  // The configured address of "A" or "B"; empty text for any other key.
  [[nodiscard]] std::string getGardenAddress(std::string_view garden_key) const;
  // The agent's bearer token for this login.
  Result<std::string> gardenLogin(const std::string& garden_key, const std::string& user, const std::string& password);

 private:
  // A failed sign-in is not reported: the request goes out with an empty
  // bearer token and the agent's refusal speaks for itself.
  std::map<std::string, std::string> agentAuthorization(const std::string& garden_key);
  [[nodiscard]] std::string agentUrl(std::string_view garden_key, std::string_view path) const;

  api::ApiClient& api_;
  const GardenSettings gardens_;
};

}  // namespace orv
