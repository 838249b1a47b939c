/*
 * Drives the two hosting agents over HTTP: it builds a URL from the garden key, signs in for a
 * bearer token, sends a JSON record and decodes the answer. The JSONRequest overload defined here
 * does the sending; the template form encodes a record and then calls it. List, plant and action
 * answers are judged in three steps: transport error, HTTP status, then the Status text.
 * CreateKrelonServer first registers a server with the account API, because the sapling needs the
 * token that comes back. No token or sapling list is kept between calls.
 */
#include "services/server_manager/server_manager_service.h"

#include <fmt/format.h>

#include "base/log.h"
#include "net/http.h"

namespace orv {

namespace {

// Compared exactly with the Status text of list, plant and action answers, since an agent can
// report a failure in the body of an HTTP 200 answer.
constexpr std::string_view kSuccess = "success";
constexpr int64_t kGameAppID = 1;
constexpr std::string_view kServerLabelPrefix = "Founder Playtest Server - ";
constexpr std::string_view kSeedKey = "krelon";

}  // namespace

// Designated initializers must follow the declaration order of GardenSettings, so reordering its
// members means reordering this list. The timeout comes from the constant, not from the settings.
GardenSettings GardenSettingsFrom(const Settings& settings) {
  return {.AddressA = settings.garden_a,
          .AddressB = settings.garden_b,
          .LabelA = settings.garden_a_label,
          .LabelB = settings.garden_b_label,
          .User = settings.garden_user,
          .Password = settings.garden_password,
          .RequestTimeout = kAgentRequestTimeout};
}

Result<AgentResponse> JSONRequest(std::string_view method, const std::string& url,
                                  const std::optional<std::string>& body_json,
                                  const std::map<std::string, std::string>& headers, Duration timeout) {
  net::Request req;
  req.method = std::string(method);
  req.url = url;
  req.body = body_json;
  // Set before the loop, so that a Content-Type among the caller's headers comes later and
  // replaces this one.
  net::SetHeader(req.headers, "Content-Type", "application/json");
  for (const auto& [name, value] : headers) net::SetHeader(req.headers, name, value);

  // Agents are plain HTTP on any address family; no connection outlives the request.
  net::Transport transport;
  transport.ipv4_only = false;
  transport.overall_timeout = timeout;
  net::HttpClient client(transport);

  AgentResponse out;
  // Tells the two kinds of failure apart: false means no status ever arrived, true means the
  // answer broke off while its body was being read.
  bool head_seen = false;
  // The status is stored first, then the body grows piece by piece in order of arrival. Both
  // callbacks always return success, so neither of them ends the stream early.
  auto s = client.Stream(
      req,
      [&](int status, const net::Headers&) -> Status {
        head_seen = true;
        out.StatusCode = status;
        return {};
      },
      [&](std::string_view piece) -> Status {
        out.Body.append(piece);
        return {};
      });
  if (!s) {
    if (!head_seen) return Fail(Errorf("request failed: {}", s.error()));
    // From here on the status is known, so `out` goes along as the error's payload, with the
    // status and as much of the body as had arrived.
    const std::string message = fmt::format("failed to read response body: {}", s.error().Message());
    return Fail(Error::WithPayload(message, out, {s.error()}));
  }
  return out;
}

std::vector<Garden> ServerManagerService::ListGardens() const {
  // Both boxes are listed whether or not an address is configured for them; only the labels are
  // looked at.
  const auto box = [](std::string key, const std::string& label) { return Garden{key, label.empty() ? key : label}; };
  return {box("A", gardens_.LabelA), box("B", gardens_.LabelB)};
}

// Keys match exactly and are case-sensitive, so "a" gives the same empty text as an unknown key.
std::string ServerManagerService::getGardenAddress(std::string_view garden_key) const {
  if (garden_key == "A") return gardens_.AddressA;
  if (garden_key == "B") return gardens_.AddressB;
  return {};
}

// The path is appended directly after host and port, so it must begin with a slash.
std::string ServerManagerService::agentUrl(std::string_view garden_key, std::string_view path) const {
  return fmt::format("http://{}{}", getGardenAddress(garden_key), path);
}

// Sends no Authorization header. It must not use agentAuthorization, which calls this method for
// its token and would recurse without end.
Result<std::string> ServerManagerService::gardenLogin(const std::string& garden_key, const std::string& user,
                                                      const std::string& password) {
  const garden::LoginRequest body{user, password};
  auto res = JSONRequest("POST", agentUrl(garden_key, "/api/login"), &body, {}, gardens_.RequestTimeout);
  if (!res) return Fail(res.error());
  if (res->StatusCode != 200) return Fail("gardenLogin request failed");
  garden::LoginResponseBody answer;
  if (auto s = DecodeJson(res->Body, answer); !s) return Fail(s.error());
  return answer.Token;
}

// Signs in anew on each call, so listing, planting and running an action each cost two agent
// requests. Each has its own time limit: with the default of 30 seconds, such a pair can take up
// to 60.
std::map<std::string, std::string> ServerManagerService::agentAuthorization(const std::string& garden_key) {
  auto token = gardenLogin(garden_key, gardens_.User, gardens_.Password);
  return {{"Authorization", "Bearer " + token.value_or("")}};
}

Result<std::vector<garden::SaplingContext>> ServerManagerService::FetchSaplingList(const std::string& garden_key) {
  const auto auth = agentAuthorization(garden_key);
  // A bare nullptr gives the compiler nothing to deduce T from, so a record type is named. It has
  // no effect on the request, because a null body is never encoded.
  auto res = JSONRequest<garden::ListSaplingsResponseBody>("GET", agentUrl(garden_key, "/api/garden/saplings"), nullptr,
                                                           auth, gardens_.RequestTimeout);
  if (!res) return Fail(res.error());
  if (res->StatusCode != 200) return Fail("install request failed");
  garden::ListSaplingsResponseBody answer;
  if (auto s = DecodeJson(res->Body, answer); !s) return Fail(s.error());
  if (answer.Status != kSuccess) return Fail(fmt::format("FetchSaplingList request failed: {}", answer.Error));
  return answer.Saplings;
}

// The order is fixed by the token: the server is registered first, and only its answer holds the
// ServerToken that the plant request carries. The agent sign-in comes after the registration, so a
// refused registration causes no agent traffic.
Status ServerManagerService::CreateKrelonServer(const std::string& garden_key, const std::string& server_number) {
  // Garden "A" and number "12" give "Founder Playtest Server - A - 12".
  const std::string label = fmt::format("{}{} - {}", kServerLabelPrefix, garden_key, server_number);
  auto server = api_.Publisher.CreateServer(kGameAppID, label, api::ServerRegionNACentral, {});
  if (!server) return Fail(server.error());
  Logf("[ServerManagerService.CreateKrelonServer] created server {}\n", server->ServerID);

  const auto auth = agentAuthorization(garden_key);
  garden::PlantSaplingRequestBody body;
  body.SeedKey = std::string(kSeedKey);
  body.PlantOptions = {.InstallDir = "", .UseAutoPort = true};
  body.SaplingSettings = {{"SERVER_TOKEN", server->ServerToken}};
  auto res = JSONRequest("POST", agentUrl(garden_key, "/api/garden/saplings"), &body, auth, gardens_.RequestTimeout);
  if (!res) return Fail(res.error());
  if (res->StatusCode != 200) {
    return Fail(fmt::format("create sapling request failed with status code {}: {}", res->StatusCode, res->Body));
  }
  // The new sapling's id is decoded but not handed on; a caller that needs it can get the list
  // from FetchSaplingList.
  garden::PlantSaplingResponseBody answer;
  if (auto s = DecodeJson(res->Body, answer); !s) return Fail(s.error());
  if (answer.Status != kSuccess) return Fail(fmt::format("install request failed: {}", answer.Error));
  return {};
}

Result<RawJson> ServerManagerService::RunSaplingAction(const std::string& garden_key, int32_t sapling_id,
                                                       const std::string& action_name,
                                                       const std::map<std::string, std::string>& parameters) {
  const auto auth = agentAuthorization(garden_key);
  // Filled by position, so the values must stay in the member order of
  // RunSaplingActionRequestBody.
  const garden::RunSaplingActionRequestBody body{sapling_id, action_name, parameters};
  auto res =
      JSONRequest("POST", agentUrl(garden_key, "/api/garden/saplings/action"), &body, auth, gardens_.RequestTimeout);
  if (!res) return Fail(res.error());
  if (res->StatusCode != 200) return Fail("RunSaplingAction request failed");
  garden::RunSaplingActionResponseBody answer;
  if (auto s = DecodeJson(res->Body, answer); !s) return Fail(s.error());
  if (answer.Status != kSuccess) return Fail(fmt::format("install request failed: {}", answer.Error));
  return answer.Results;
}

// Like start and stop below, a thin form of RunSaplingAction: it sends no parameters, drops the
// results and keeps only the error.
Status ServerManagerService::SaplingActionInstall(const std::string& garden_key, int32_t sapling_id) {
  if (auto r = RunSaplingAction(garden_key, sapling_id, "install", {}); !r) return Fail(r.error());
  return {};
}

Status ServerManagerService::SaplingActionStart(const std::string& garden_key, int32_t sapling_id) {
  if (auto r = RunSaplingAction(garden_key, sapling_id, "start", {}); !r) return Fail(r.error());
  return {};
}

// Success means that the agent accepted the action; the sapling's state is not read back here.
Status ServerManagerService::SaplingActionStop(const std::string& garden_key, int32_t sapling_id) {
  if (auto r = RunSaplingAction(garden_key, sapling_id, "stop", {}); !r) return Fail(r.error());
  return {};
}

}  // namespace orv
