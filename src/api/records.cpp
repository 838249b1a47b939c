/*
 * Converts ids between int64_t and the decimal text used in JSON. The member functions of
 * JSONInt64Slice go through EncodeJson and DecodeJson, which reach the codec here.
 */
#include "api/records.h"

#include "base/strings.h"

namespace orv::api {

// A result of 0 can mean the text "0" or text that did not parse.
int64_t Authorization::ScopeIDInt64() const { return ParseInt64(ScopeID).value_or(0); }

Result<std::string> JSONInt64Slice::ToString() const { return EncodeJson(*this); }

Status JSONInt64Slice::UnmarshalJSON(std::string_view json) { return DecodeJson(json, *this); }

}  // namespace orv::api

namespace orv {

void Codec<api::JSONInt64Slice>::Write(JsonWriter& w, const api::JSONInt64Slice& v) {
  w.BeginArray();
  // Written as text because a JavaScript number is exact only up to 2^53.
  for (int64_t id : v.ToInt64Slice()) w.String(fmt::format("{}", id));
  w.EndArray();
}

Status Codec<api::JSONInt64Slice>::Read(const JsonValue& in, api::JSONInt64Slice& out, const JsonPlace& p) {
  std::vector<std::string> texts;
  if (auto s = Codec<std::vector<std::string>>::Read(in, texts, p); !s) {
    return Fail(Errorf("failed to unmarshal string slice: {}", s.error()));
  }
  api::JSONInt64Slice parsed;
  for (const std::string& t : texts) {
    auto v = ParseInt64(t);
    if (!v) return Fail(Errorf("failed to parse string {} to int64: {}", Quote(t), v.error()));
    parsed.Add(*v);
  }
  // Replaced only once every string has parsed: ["1","x"] fails and leaves the old ids in place.
  out = std::move(parsed);
  return {};
}

}  // namespace orv
