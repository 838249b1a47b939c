// Records exchanged with the account and platform API. The pages receive them
// in exactly this wire form, so the field tables below are the contract.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "base/json.h"

namespace orv::api {

// A list of ids whose wire form is an array of decimal strings.
class JSONInt64Slice {
 public:
  JSONInt64Slice() = default;
  JSONInt64Slice(std::initializer_list<int64_t> values) : values_(values) {}
  // Keeps insertion order and duplicates; nothing is sorted or checked.
  void Add(int64_t v) { values_.push_back(v); }
  // Appends the arguments from left to right, each converted to int64_t, so AddMultiple(3, 4u)
  // adds 3 and then 4. Without arguments it adds nothing. The cast also silences narrowing: an
  // unsigned value above the int64_t range turns negative.
  template <class... V>
  void AddMultiple(V... v) {
    (values_.push_back(static_cast<int64_t>(v)), ...);
  }
  // Refers to the list's own storage: it must not outlive the list, and iterators taken from it
  // can become invalid after Add.
  [[nodiscard]] const std::vector<int64_t>& ToInt64Slice() const { return values_; }
  // The JSON text of the list.
  [[nodiscard]] Result<std::string> ToString() const;
  // Same text as ToString, so the two can never differ.
  [[nodiscard]] Result<std::string> MarshalJSON() const { return ToString(); }
  // Reads an array of decimal strings; on failure the list stays as it was.
  Status UnmarshalJSON(std::string_view json);
  // Compares element by element in order, so {1, 2} and {2, 1} are not equal.
  friend bool operator==(const JSONInt64Slice&, const JSONInt64Slice&) = default;

 private:
  std::vector<int64_t> values_;
};

// --- account ------------------------------------------------------------------------

using AuthScope = std::string;

// The result of a sign-in. ScopeID has to be read together with Scope: UserClient accepts it as a
// user id only when Scope is "user".
struct Authorization {
  AuthScope Scope;
  // Kept as text, the way it travels; ScopeIDInt64 converts it on demand.
  std::string ScopeID;
  std::string AccessToken;
  std::string RefreshToken;
  // The subject id as a number; text that is no number gives 0.
  [[nodiscard]] int64_t ScopeIDInt64() const;
};
// The argument carries only a type, so a record's table can be picked without an object of it. The
// member pointers tie each wire key to its field; renaming a member is harmless to the wire, while
// changing a quoted key is not.
constexpr auto Describe(std::type_identity<Authorization>) {
  return record("Authorization", field("scope", &Authorization::Scope), field("scopeId", &Authorization::ScopeID),
                field("accessToken", &Authorization::AccessToken), field("refreshToken", &Authorization::RefreshToken));
}

struct ErrorResponse {
  // Inside this struct the name Error means this text, not the Error class of the enclosing
  // namespace.
  std::string Error;
};
constexpr auto Describe(std::type_identity<ErrorResponse>) {
  return record("ErrorResponse", field("error", &ErrorResponse::Error));
}

// The three ids are 64-bit numbers in memory and start at 0, so a record that was never filled
// reads as id 0.
struct User {
  int64_t ID{};
  std::string DisplayName;
  std::string PrimaryEmail;
  int64_t SteamID{};
  int64_t DiscordID{};
  Timestamp CreatedDate;
};
constexpr auto Describe(std::type_identity<User>) {
  // id_string marks ids that travel as text. As a plain JavaScript number, 9007199254740993 would
  // be rounded to 9007199254740992 and name another user.
  return record("User", field("id", &User::ID, id_string), field("displayName", &User::DisplayName),
                field("primaryEmail", &User::PrimaryEmail), field("steamId", &User::SteamID, id_string),
                field("discordId", &User::DiscordID, id_string), field("createdDate", &User::CreatedDate));
}

// One address of an account; UserId repeats the owner, and IsValidated starts as false.
struct UserEmail {
  std::string Email;
  int64_t UserId{};
  bool IsValidated{};
};
constexpr auto Describe(std::type_identity<UserEmail>) {
  return record("UserEmail", field("email", &UserEmail::Email), field("userId", &UserEmail::UserId, id_string),
                field("isValidated", &UserEmail::IsValidated));
}

struct Publisher {
  int64_t ID{};
  std::string Name;
};
constexpr auto Describe(std::type_identity<Publisher>) {
  return record("Publisher", field("id", &Publisher::ID, id_string), field("name", &Publisher::Name));
}

// All three fields are sent even when empty, as the table has no omit_empty; the check of their
// content is not made here.
struct CreateUserProps {
  std::string Email;
  std::string DisplayName;
  std::string Password;
};
constexpr auto Describe(std::type_identity<CreateUserProps>) {
  return record("CreateUserProps", field("email", &CreateUserProps::Email),
                field("displayName", &CreateUserProps::DisplayName), field("password", &CreateUserProps::Password));
}

// A partial update: a field left empty or 0 is not sent. Setting only DisplayName therefore sends
// just that key.
struct UpdateUserProps {
  std::string DisplayName;
  std::string OldPassword;
  std::string NewPassword;
  std::string PrimaryEmail;
  // As 0 is left out of the body, it means "not given" here and cannot be used to send a zero id.
  int64_t DiscordID{};
  int64_t SteamID{};
};
constexpr auto Describe(std::type_identity<UpdateUserProps>) {
  // omit_empty on every field is what makes the update partial. Without it, a change of name would
  // also send empty passwords, an empty address and zero ids.
  return record("UpdateUserProps", field("displayName", &UpdateUserProps::DisplayName, omit_empty),
                field("oldPassword", &UpdateUserProps::OldPassword, omit_empty),
                field("newPassword", &UpdateUserProps::NewPassword, omit_empty),
                field("primaryEmail", &UpdateUserProps::PrimaryEmail, omit_empty),
                field("discordId", &UpdateUserProps::DiscordID, id_string | omit_empty),
                field("steamId", &UpdateUserProps::SteamID, id_string | omit_empty));
}

// --- publisher ------------------------------------------------------------------------

struct AppAddon {
  int64_t ID{};
  int64_t AppID{};
  std::string Name;
};
constexpr auto Describe(std::type_identity<AppAddon>) {
  return record("AppAddon", field("id", &AppAddon::ID, id_string), field("appId", &AppAddon::AppID, id_string),
                field("name", &AppAddon::Name));
}

// A branch belongs to an application and selects one version together with a list of add-ons.
// PublisherClient changes the password, the version and the add-ons by separate calls that use
// Name in the path.
struct Branch {
  int64_t AppID{};
  std::string Name;
  // Tells only that a password exists; the password itself is not part of this record.
  bool HasPassword{};
  int64_t VersionID{};
  JSONInt64Slice AppAddonIDs;
  Timestamp UpdatedDate;
};
constexpr auto Describe(std::type_identity<Branch>) {
  // appAddonIds needs no id_string, because the type of the list already writes its ids as
  // strings.
  return record("Branch", field("appId", &Branch::AppID, id_string), field("name", &Branch::Name),
                field("hasPassword", &Branch::HasPassword), field("versionId", &Branch::VersionID, id_string),
                field("appAddonIds", &Branch::AppAddonIDs), field("updatedDate", &Branch::UpdatedDate));
}

struct Version {
  int64_t ID{};
  int64_t AppID{};
  // Text both in memory and on the wire, unlike the two numeric ids above, so it goes through no
  // number conversion.
  std::string PackageID;
  std::vector<std::string> Tags;
  Timestamp CreatedDate;
  Timestamp UpdatedDate;
};
constexpr auto Describe(std::type_identity<Version>) {
  return record("Version", field("id", &Version::ID, id_string), field("appId", &Version::AppID, id_string),
                field("packageId", &Version::PackageID), field("tags", &Version::Tags),
                field("createdDate", &Version::CreatedDate), field("updatedDate", &Version::UpdatedDate));
}

// Unlike UpdateUserProps, this record has no omitted fields: a branch without a password is sent
// with an empty "password" text.
struct CreateBranchProps {
  std::string Name;
  std::string Password;
};
constexpr auto Describe(std::type_identity<CreateBranchProps>) {
  return record("CreateBranchProps", field("name", &CreateBranchProps::Name),
                field("password", &CreateBranchProps::Password));
}

// --- online -----------------------------------------------------------------------------

using ServerRegion = uint8_t;
// These numbers go over the wire, so they must not be renumbered or reordered. ServerRegion is a
// plain alias of uint8_t, not an enum: the compiler accepts 42 as a region, and code that switches
// on one needs a default case.
inline constexpr ServerRegion ServerRegionNAWest = 0;
inline constexpr ServerRegion ServerRegionNACentral = 1;
inline constexpr ServerRegion ServerRegionNAEast = 2;
inline constexpr ServerRegion ServerRegionEUWest = 3;
inline constexpr ServerRegion ServerRegionEUCentral = 4;
inline constexpr ServerRegion ServerRegionEUEast = 5;
inline constexpr ServerRegion ServerRegionAUWest = 6;
inline constexpr ServerRegion ServerRegionAUCentral = 7;
inline constexpr ServerRegion ServerRegionAUEast = 8;

// A registered server as the publisher calls list it. Its token is not included; that comes only
// in the CreatedServer answer.
struct Server {
  int64_t ID{};
  int64_t AppID{};
  int64_t OwnerUserID{};
  std::string Label;
  ServerRegion Region{};
  // The values are raw JSON, so each key may hold a number, an object or anything else without a
  // type declared here. The map orders the keys, so their original order is not kept.
  std::map<std::string, RawJson> Config;
  Timestamp CreatedDate;
};
constexpr auto Describe(std::type_identity<Server>) {
  return record("Server", field("id", &Server::ID, id_string), field("appId", &Server::AppID, id_string),
                field("ownerUserId", &Server::OwnerUserID, id_string), field("label", &Server::Label),
                field("region", &Server::Region), field("config", &Server::Config),
                field("createdDate", &Server::CreatedDate));
}

// Only the parts of a Server that the caller chooses; the ids and the creation date are not among
// them.
struct CreateServerProps {
  std::string Label;
  ServerRegion Region{};
  std::map<std::string, RawJson> Config;
};
constexpr auto Describe(std::type_identity<CreateServerProps>) {
  return record("CreateServerProps", field("label", &CreateServerProps::Label),
                field("region", &CreateServerProps::Region), field("config", &CreateServerProps::Config));
}

// A running session of a server. All ids here are text and have no id_string, whereas Server holds
// its ids as numbers; comparing the two needs a conversion.
struct ServerSession {
  std::string AppID;
  std::string OwnedUserID;
  std::string ServerID;
  std::string SessionID;
  std::string Label;
  ServerRegion Region{};
  // Plain text values, in contrast to the raw JSON values of a server's Config.
  std::map<std::string, std::string> Metadata;
};
constexpr auto Describe(std::type_identity<ServerSession>) {
  return record("ServerSession", field("appId", &ServerSession::AppID),
                field("ownedUserId", &ServerSession::OwnedUserID), field("serverId", &ServerSession::ServerID),
                field("sessionId", &ServerSession::SessionID), field("label", &ServerSession::Label),
                field("region", &ServerSession::Region), field("metadata", &ServerSession::Metadata));
}

// A place in the queue of one server that has not been accepted yet. The state record holds a list
// of these, so a user can wait for several servers at once.
struct ClientServerQueueDataPending {
  int64_t AppID{};
  int64_t UserID{};
  int64_t ServerID{};
  std::string ServerLabel;
  int32_t ServerQueueSize{};
  int32_t ServerQueuePosition{};
};
constexpr auto Describe(std::type_identity<ClientServerQueueDataPending>) {
  using P = ClientServerQueueDataPending;
  // The key is "appID" here and in the accepted record, while the other records use "appId". Code
  // that reads the JSON has to use the exact spelling of each record.
  return record("ClientServerQueueDataPending", field("appID", &P::AppID, id_string),
                field("userId", &P::UserID, id_string), field("serverId", &P::ServerID, id_string),
                field("serverLabel", &P::ServerLabel), field("serverQueueSize", &P::ServerQueueSize),
                field("serverQueuePosition", &P::ServerQueuePosition));
}

// A queue entry that was accepted; in place of size and position it holds two times and the
// connection text.
struct ClientServerQueueDataAccepted {
  int64_t AppID{};
  int64_t UserID{};
  int64_t ServerID{};
  std::string ServerLabel;
  int32_t QueuedAt{};
  int32_t AcceptedAt{};
  std::string ConnectionString;
};
constexpr auto Describe(std::type_identity<ClientServerQueueDataAccepted>) {
  using A = ClientServerQueueDataAccepted;
  // Two keys differ from their member names: QueuedAt travels as "joinAt" and ConnectionString as
  // "serverConnectionString".
  return record("ClientServerQueueDataAccepted", field("appID", &A::AppID, id_string),
                field("userId", &A::UserID, id_string), field("serverId", &A::ServerID, id_string),
                field("serverLabel", &A::ServerLabel), field("joinAt", &A::QueuedAt),
                field("acceptedAt", &A::AcceptedAt), field("serverConnectionString", &A::ConnectionString));
}

struct ClientListServerQueueState {
  // Held by value rather than as an optional, so a state built without an acceptance still has
  // this record, with ServerID 0 and empty texts. Readers have to look at its fields to tell the
  // difference.
  ClientServerQueueDataAccepted Accepted;
  std::vector<ClientServerQueueDataPending> Pending;
};
constexpr auto Describe(std::type_identity<ClientListServerQueueState>) {
  // An empty pending list is left out when written, so a reader must treat a missing "pending" as
  // no entries. "accepted" has no such flag.
  return record("ClientListServerQueueState", field("accepted", &ClientListServerQueueState::Accepted),
                field("pending", &ClientListServerQueueState::Pending, omit_empty));
}

}  // namespace orv::api

namespace orv {

// Gives the list its string form in every record that contains it, such as Branch, without a flag
// on the field.
template <>
struct Codec<api::JSONInt64Slice> {
  static void Write(JsonWriter& w, const api::JSONInt64Slice& v);
  static Status Read(const JsonValue& in, api::JSONInt64Slice& out, const JsonPlace& p);
  // Looks at the number of elements and not their values: a list that holds just the id 0 is not
  // empty.
  static bool Empty(const api::JSONInt64Slice& v) { return v.ToInt64Slice().empty(); }
  static void Text(std::string& out, const api::JSONInt64Slice& v) {
    // Formats the numbers as an ordinary vector does, so this text is not the JSON form with
    // quoted ids.
    Codec<std::vector<int64_t>>::Text(out, v.ToInt64Slice());
  }
  // Has to agree with Write, which emits strings; a change to one needs the same change in the
  // other.
  static std::string TsType() { return "string[]"; }
};

}  // namespace orv
