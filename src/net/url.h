// URL parsing (libcurl's URL API) and the escaping rules the clients need.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace orv::net {

struct Url {
  std::string scheme;
  std::string host;
  std::string port;      // empty when not given
  std::string path;      // as written, still escaped
  std::string query;     // raw, without "?"
  std::string fragment;  // raw, without "#"
  std::string user;      // before "@", still escaped; never part of String()
  std::string password;
  // scheme://host[:port]path[?query]
  [[nodiscard]] std::string String() const;
};

// Parses an absolute URL of any scheme.
Result<Url> ParseUrl(std::string_view text);

// Escapes text so that it stays one path segment: "/" is escaped, and a
// segment of "." or ".." alone is escaped whole so that nothing resolves it away.
std::string PathEscape(std::string_view segment);
// Query component escaping: space as "+", everything but unreserved escaped.
std::string QueryEscape(std::string_view text);
// Undoes QueryEscape: "+" is a space; a malformed escape is an error.
Result<std::string> QueryUnescape(std::string_view text);
// Undoes PathEscape: "+" stays itself; a malformed escape is an error.
Result<std::string> PathUnescape(std::string_view segment);

// Splits a raw query at "&" and decodes keys and values once; pairs that do not
// decode are left out.
std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view raw_query);

// The base address with `path` appended beneath its path: "." and ".." are
// resolved and doubled "/" collapsed, escapes are kept as written.
Result<std::string> JoinUrlPath(std::string_view base, std::string_view path);

}  // namespace orv::net
