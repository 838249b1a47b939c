// Records of the hosting agents ("gardens"): sign-in, the sapling list,
// planting a sapling and running an action on it. Keys and order are the
// agents' wire form.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "base/json.h"

namespace orv::garden {

// Ties C++ records to the JSON exchanged with the agents: after each record struct stands a
// constexpr Describe overload that pairs JSON keys with member pointers. The std::type_identity
// parameter is an empty tag, so the overload is picked by type without building a record.
// ServerManagerService fills and encodes the requests and decodes the answers, whose Status and
// Error carry the outcome. PortRange is a std::array with no members to name, so it gets a Codec
// specialization instead.
struct LoginRequest {
  std::string Username;
  std::string Password;
};
constexpr auto Describe(std::type_identity<LoginRequest>) {
  return record("LoginRequest", field("username", &LoginRequest::Username), field("password", &LoginRequest::Password));
}

struct LoginUser {
  std::string Username;
  bool IsSuperAdmin{};
};
constexpr auto Describe(std::type_identity<LoginUser>) {
  return record("LoginUser", field("username", &LoginUser::Username), field("isSuperAdmin", &LoginUser::IsSuperAdmin));
}

struct LoginResponseBody {
  std::string Status;
  std::string Token;
  LoginUser User;
  std::string Error;
};
constexpr auto Describe(std::type_identity<LoginResponseBody>) {
  return record("LoginResponseBody", field("status", &LoginResponseBody::Status),
                field("token", &LoginResponseBody::Token), field("user", &LoginResponseBody::User),
                field("error", &LoginResponseBody::Error));
}

// Travels nested in the plant request under "plantOptions"; the sapling list carries the same two
// values flat, as members of SaplingContext.
struct PlantOptions {
  std::string InstallDir;
  bool UseAutoPort{};
};
constexpr auto Describe(std::type_identity<PlantOptions>) {
  return record("PlantOptions", field("installDir", &PlantOptions::InstallDir),
                field("useAutoPort", &PlantOptions::UseAutoPort));
}

struct PlantSaplingRequestBody {
  std::string SeedKey;
  // The type is qualified because the member has the same name: an unqualified PlantOptions would
  // change its meaning within the struct, which C++ does not allow.
  garden::PlantOptions PlantOptions;
  std::map<std::string, std::string> SaplingSettings;
};
constexpr auto Describe(std::type_identity<PlantSaplingRequestBody>) {
  return record("PlantSaplingRequestBody", field("seedKey", &PlantSaplingRequestBody::SeedKey),
                field("plantOptions", &PlantSaplingRequestBody::PlantOptions),
                field("saplingSettings", &PlantSaplingRequestBody::SaplingSettings));
}

struct PlantSaplingResponseBody {
  std::string Status;
  int64_t SaplingID{};
  std::string Error;
};
constexpr auto Describe(std::type_identity<PlantSaplingResponseBody>) {
  return record("PlantSaplingResponseBody", field("status", &PlantSaplingResponseBody::Status),
                field("saplingID", &PlantSaplingResponseBody::SaplingID),
                field("error", &PlantSaplingResponseBody::Error));
}

struct RunSaplingActionRequestBody {
  // Holds 32 bits, while the plant answer and the sapling list use 64-bit ids, so a caller passing
  // on a listed id must keep it at or below 2147483647.
  int32_t SaplingID{};
  std::string ActionName;
  std::map<std::string, std::string> Parameters;
};
// With omit_empty an empty map leaves its key out: a "start" on sapling 7 without parameters is
// sent as {"saplingID":7,"actionName":"start"}.
constexpr auto Describe(std::type_identity<RunSaplingActionRequestBody>) {
  return record("RunSaplingActionRequestBody", field("saplingID", &RunSaplingActionRequestBody::SaplingID),
                field("actionName", &RunSaplingActionRequestBody::ActionName),
                field("parameters", &RunSaplingActionRequestBody::Parameters, omit_empty));
}

struct RunSaplingActionResponseBody {
  std::string Status;
  // Kept as raw JSON and returned as it stands by RunSaplingAction, so no record here fixes the
  // shape of an action's results.
  RawJson Results;
  std::string Error;
};
constexpr auto Describe(std::type_identity<RunSaplingActionResponseBody>) {
  return record("RunSaplingActionResponseBody", field("status", &RunSaplingActionResponseBody::Status),
                field("results", &RunSaplingActionResponseBody::Results, omit_empty),
                field("error", &RunSaplingActionResponseBody::Error, omit_empty));
}

// First and last port of a sapling.
using PortRange = std::array<uint16_t, 2>;

struct SaplingContext {
  int64_t SaplingID{};
  std::string SeedKey;
  std::string InstallDir;
  bool UseAutoPort{};
  garden::PortRange PortRange{};
  std::map<std::string, std::string> SaplingSettings;
};
// The settings map goes under "settings" here but under "saplingSettings" in the plant request;
// keep the two keys apart when changing either description.
constexpr auto Describe(std::type_identity<SaplingContext>) {
  return record("SaplingContext", field("saplingID", &SaplingContext::SaplingID),
                field("seedKey", &SaplingContext::SeedKey), field("installDir", &SaplingContext::InstallDir),
                field("useAutoPort", &SaplingContext::UseAutoPort), field("portRange", &SaplingContext::PortRange),
                field("settings", &SaplingContext::SaplingSettings));
}

struct ListSaplingsResponseBody {
  std::string Status;
  std::vector<SaplingContext> Saplings;
  std::string Error;
};
constexpr auto Describe(std::type_identity<ListSaplingsResponseBody>) {
  return record("ListSaplingsResponseBody", field("status", &ListSaplingsResponseBody::Status),
                field("saplings", &ListSaplingsResponseBody::Saplings),
                field("error", &ListSaplingsResponseBody::Error));
}

}  // namespace orv::garden

namespace orv {

// A port range travels as an array of exactly two numbers.
template <>
struct Codec<garden::PortRange> {
  // The pair {7000, 7010} is written as [7000,7010], first port first.
  static void Write(JsonWriter& w, const garden::PortRange& v) {
    w.BeginArray();
    w.Uint(v[0]);
    w.Uint(v[1]);
    w.EndArray();
  }
  // A JSON null succeeds and leaves `out` as it was. Anything else must be an array of exactly two
  // elements, so [7000] fails with a type error before an element is read.
  static Status Read(const JsonValue& in, garden::PortRange& out, const JsonPlace& p) {
    if (in.IsNull()) return {};
    if (in.kind() != JsonValue::Kind::kArray || in.Size() != 2) {
      return Fail(JsonTypeError(in, "array of two ports", p));
    }
    // Both ports are read into a local pair first, so a refused second element does not leave
    // `out` with one new and one old port.
    garden::PortRange r{};
    for (size_t i = 0; i < 2; ++i) {
      if (auto s = Codec<uint16_t>::Read(in.At(i), r[i], p); !s) return s;
    }
    out = r;
    return {};
  }
  // Both ports must be zero: {0, 7010} does not count as empty.
  static bool Empty(const garden::PortRange& v) { return v[0] == 0 && v[1] == 0; }
  // Plain text form, with a space where the JSON has a comma: {7000, 7010} gives "[7000 7010]".
  static void Text(std::string& out, const garden::PortRange& v) { out += fmt::format("[{} {}]", v[0], v[1]); }
  static std::string TsType() { return "[number, number]"; }
};

}  // namespace orv
