// Bodies of the publishing API's three branch calls. Every call is a POST
// carrying the branch password; the manifest and the package travel as JSON
// texts embedded in a string member, not as nested objects.
#pragma once

#include <string>
#include <type_traits>

#include "base/fields.h"

namespace orv::pubapi {

// The password member is always written, also when it is empty.
struct GetBranchLatestVersionManifestBody {
  std::string Password;
};
constexpr auto Describe(std::type_identity<GetBranchLatestVersionManifestBody>) {
  return record("GetBranchLatestVersionManifestBody", field("password", &GetBranchLatestVersionManifestBody::Password));
}

struct GetBranchLatestVersionPackageBody {
  std::string Password;
};
constexpr auto Describe(std::type_identity<GetBranchLatestVersionPackageBody>) {
  return record("GetBranchLatestVersionPackageBody", field("password", &GetBranchLatestVersionPackageBody::Password));
}

struct GetBranchLatestVersionPackageDownloadTokenBody {
  std::string Password;
};
constexpr auto Describe(std::type_identity<GetBranchLatestVersionPackageDownloadTokenBody>) {
  return record("GetBranchLatestVersionPackageDownloadTokenBody",
                field("password", &GetBranchLatestVersionPackageDownloadTokenBody::Password));
}

// The JSON text of a manifest record.
struct GetBranchLatestVersionManifestResponse {
  std::string ManifestFileContent;
};
constexpr auto Describe(std::type_identity<GetBranchLatestVersionManifestResponse>) {
  return record("GetBranchLatestVersionManifestResponse",
                field("manifestFile", &GetBranchLatestVersionManifestResponse::ManifestFileContent));
}

// The JSON text of a package record, key included.
struct GetBranchLatestVersionPackageResponse {
  std::string PackageFileContent;
};
constexpr auto Describe(std::type_identity<GetBranchLatestVersionPackageResponse>) {
  return record("GetBranchLatestVersionPackageResponse",
                field("packageFile", &GetBranchLatestVersionPackageResponse::PackageFileContent));
}

// BaseAddress may be empty: the caller then keeps its own content-delivery address.
struct GetBranchLatestVersionPackageDownloadTokenResponse {
  std::string Token;
  std::string BaseAddress;
};
constexpr auto Describe(std::type_identity<GetBranchLatestVersionPackageDownloadTokenResponse>) {
  using R = GetBranchLatestVersionPackageDownloadTokenResponse;
  return record("GetBranchLatestVersionPackageDownloadTokenResponse", field("token", &R::Token),
                field("cdnBaseAddress", &R::BaseAddress));
}

}  // namespace orv::pubapi
