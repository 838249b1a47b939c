/*
 * Writes and reads JSON through two nlohmann tree types: one keeps members in the order they were
 * added, for writing, the other sorts them by key, for reading. The writer builds the whole tree
 * in memory, placing each value in the innermost open container, and makes text only in Finish,
 * which fails if an error was recorded on the way. On the reading side a JsonDocument owns the
 * parsed tree, and each JsonValue is just a pointer into it, so values and the string views taken
 * from them must not outlive the document. The remaining functions word errors and convert ids and
 * floats.
 */
#include "base/json.h"

#include <nlohmann/json.hpp>

#include "base/strings.h"

namespace orv {

using OJson = nlohmann::ordered_json;
using NJson = nlohmann::json;

// --- writer ----------------------------------------------------------------------

struct JsonWriter::Impl {
  OJson root;
  bool root_set = false;
  // The open containers, outermost first, as pointers into root. They stay valid because only the
  // innermost one grows: an array that reallocates moves just its closed children, which are no
  // longer on the stack.
  std::vector<OJson*> stack;
  // Read only when the innermost container is an object. A nested container takes its place under
  // this key before the next Key call overwrites it.
  std::string key;
  std::optional<Error> error;

  // Stores the value and returns its address inside the tree, which the Begin methods push on the
  // stack. With nothing open the value becomes the root, replacing an earlier one.
  OJson* Insert(OJson value) {
    if (stack.empty()) {
      root = std::move(value);
      root_set = true;
      return &root;
    }
    OJson* top = stack.back();
    if (top->is_array()) {
      top->push_back(std::move(value));
      return &top->back();
    }
    // Creates the member if it is missing. A repeated key keeps its first position and takes the
    // new value.
    OJson& slot = (*top)[key];
    slot = std::move(value);
    return &slot;
  }
};

JsonWriter::JsonWriter() : impl_(std::make_unique<Impl>()) {}
JsonWriter::~JsonWriter() = default;

// The empty object goes into the tree first and is filled in place, so closing it only has to pop
// the pointer.
void JsonWriter::BeginObject() { impl_->stack.push_back(impl_->Insert(OJson::object())); }
void JsonWriter::Key(std::string_view key) { impl_->key.assign(key); }
// Must match an earlier BeginObject, since popping an empty stack is undefined behaviour.
void JsonWriter::EndObject() { impl_->stack.pop_back(); }
void JsonWriter::BeginArray() { impl_->stack.push_back(impl_->Insert(OJson::array())); }
void JsonWriter::EndArray() { impl_->stack.pop_back(); }
void JsonWriter::String(std::string_view s) { impl_->Insert(OJson(std::string(s))); }
void JsonWriter::Int(int64_t v) { impl_->Insert(OJson(v)); }
void JsonWriter::Uint(uint64_t v) { impl_->Insert(OJson(v)); }
// NaN and infinities are accepted here and come out as null; a caller that wants them refused has
// to check first.
void JsonWriter::Double(double v) { impl_->Insert(OJson(v)); }
void JsonWriter::Bool(bool v) { impl_->Insert(OJson(v)); }
void JsonWriter::Null() { impl_->Insert(OJson(nullptr)); }

void JsonWriter::Raw(std::string_view json_text) {
  // The last argument turns exceptions off, so bad text comes back as a discarded value.
  OJson parsed = OJson::parse(json_text, nullptr, false);
  if (parsed.is_discarded()) {
    SetError(Error::New("json: invalid raw JSON value"));
    // Keeps the value's place in the tree filled so that the calls that follow work as usual;
    // Finish fails anyway.
    impl_->Insert(OJson(nullptr));
    return;
  }
  impl_->Insert(std::move(parsed));
}

void JsonWriter::SetError(Error e) {
  // The first error wins, as later ones are often its consequences.
  if (!impl_->error) impl_->error = std::move(e);
}

Result<std::string> JsonWriter::Finish(const JsonStyle& style) {
  if (impl_->error) return Fail(*impl_->error);
  std::string out;
  try {
    // A negative indent gives compact, single-line text. The strict handler throws on invalid
    // UTF-8, which is turned into an error below.
    out = impl_->root.dump(style.indent, ' ', false, OJson::error_handler_t::strict);
  } catch (const OJson::exception& e) {
    return Fail(Error::New("json: unsupported value: text is not valid UTF-8"));
  }
  if (style.escape_html) {
    std::string escaped;
    escaped.reserve(out.size());
    for (size_t i = 0; i < out.size(); ++i) {
      const char c = out[i];
      // Outside strings JSON never uses these characters, so a plain scan is safe.
      if (c == '<') {
        escaped += "\\u003c";
      } else if (c == '>') {
        escaped += "\\u003e";
      } else if (c == '&') {
        escaped += "\\u0026";
      } else if (c == '\xe2' && i + 2 < out.size() && out[i + 1] == '\x80' &&
                 (out[i + 2] == '\xa8' || out[i + 2] == '\xa9')) {
        escaped += out[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
        // U+2028 and U+2029 are three bytes each, E2 80 A8 and E2 80 A9; with the loop's own step
        // this passes all three.
        i += 2;
      } else {
        escaped += c;
      }
    }
    out = std::move(escaped);
  }
  if (style.trailing_newline) out += '\n';
  return out;
}

// --- reader -------------------------------------------------------------------------

namespace {
// Valid only for nodes of the reader's tree; the writer's OJson is a different type and must not
// be passed here.
const NJson& N(const void* p) { return *static_cast<const NJson*>(p); }
}  // namespace

JsonValue::Kind JsonValue::kind() const {
  const NJson& j = N(node_);
  switch (j.type()) {
    case NJson::value_t::null:
      return Kind::kNull;
    case NJson::value_t::boolean:
      return Kind::kBool;
    case NJson::value_t::number_integer:
    case NJson::value_t::number_unsigned:
    case NJson::value_t::number_float:
      return Kind::kNumber;
    case NJson::value_t::string:
      return Kind::kString;
    case NJson::value_t::array:
      return Kind::kArray;
    case NJson::value_t::object:
      return Kind::kObject;
    default:
      return Kind::kNull;
  }
}

std::optional<int64_t> JsonValue::AsInt64() const {
  const NJson& j = N(node_);
  // is_number_integer is true for unsigned values too, and the parser stores 5 as unsigned and -5
  // as signed, so the unsigned case needs its own range check: 9223372036854775807 fits,
  // 9223372036854775808 gives nullopt. A float such as 1.0 gives nullopt as well.
  if (j.is_number_integer() && !j.is_number_unsigned()) return j.get<int64_t>();
  if (j.is_number_unsigned()) {
    const auto u = j.get<uint64_t>();
    if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return static_cast<int64_t>(u);
  }
  return std::nullopt;
}

std::optional<uint64_t> JsonValue::AsUint64() const {
  const NJson& j = N(node_);
  if (j.is_number_unsigned()) return j.get<uint64_t>();
  if (j.is_number_integer()) {
    const auto i = j.get<int64_t>();
    if (i >= 0) return static_cast<uint64_t>(i);
  }
  return std::nullopt;
}

// This and the next two getters throw when the node is of another kind, so check kind() first.
// Integers beyond 2^53 may be rounded.
double JsonValue::AsDouble() const { return N(node_).get<double>(); }
bool JsonValue::AsBool() const { return N(node_).get<bool>(); }
std::string_view JsonValue::AsString() const { return N(node_).get_ref<const std::string&>(); }
size_t JsonValue::Size() const { return N(node_).size(); }
// Needs an array and i below Size(); the index is not checked.
JsonValue JsonValue::At(size_t i) const { return JsonValue(&N(node_)[i]); }

// A missing key and a node that is not an object both give nullopt, while a member that is present
// but null is returned as a value.
std::optional<JsonValue> JsonValue::Find(std::string_view key) const {
  const NJson& j = N(node_);
  if (!j.is_object()) return std::nullopt;
  auto it = j.find(key);
  if (it == j.end()) return std::nullopt;
  return JsonValue(&*it);
}

std::vector<std::pair<std::string_view, JsonValue>> JsonValue::Members() const {
  std::vector<std::pair<std::string_view, JsonValue>> out;
  const NJson& j = N(node_);
  if (!j.is_object()) return out;
  out.reserve(j.size());
  // The keys are views into the document's own strings, and come in sorted order, not in that of
  // the text.
  for (auto it = j.begin(); it != j.end(); ++it) out.emplace_back(it.key(), JsonValue(&it.value()));
  return out;
}

// Invalid UTF-8 is replaced instead of throwing, so this can be used while wording an error.
std::string JsonValue::Dump() const { return N(node_).dump(-1, ' ', false, NJson::error_handler_t::replace); }

std::string JsonValue::Describe() const {
  switch (kind()) {
    case Kind::kNull:
      return "null";
    case Kind::kBool:
      return "bool";
    case Kind::kNumber:
      return "number " + Dump();
    case Kind::kString:
      return "string";
    case Kind::kArray:
      return "array";
    case Kind::kObject:
      return "object";
  }
  return "value";
}

// Held through a pointer, so moving a JsonDocument leaves the tree where it is and existing
// JsonValues stay valid.
struct JsonDocument::Impl {
  NJson root;
};

JsonDocument::JsonDocument() : impl_(std::make_unique<Impl>()) {}
JsonDocument::JsonDocument(JsonDocument&&) noexcept = default;
JsonDocument& JsonDocument::operator=(JsonDocument&&) noexcept = default;
JsonDocument::~JsonDocument() = default;
JsonValue JsonDocument::Root() const { return JsonValue(&impl_->root); }

Result<JsonDocument> JsonDocument::Parse(std::string_view text) {
  if (TrimSpace(text).empty()) return Fail("unexpected end of JSON input");
  JsonDocument doc;
  try {
    doc.impl_->root = NJson::parse(text);
  } catch (const NJson::parse_error& e) {
    std::string msg = e.what();
    // Drop the library's bracketed exception id; keep its description.
    if (auto p = msg.find("] "); p != std::string::npos && msg.starts_with("[json.exception")) msg = msg.substr(p + 2);
    return Fail("invalid JSON: " + msg);
  }
  return doc;
}

// --- errors and ids ---------------------------------------------------------------

Error JsonTypeError(const JsonValue& v, std::string_view wanted, const JsonPlace& place) {
  // Without a record name there is no field to point at, so only the type is named.
  if (place.record.empty()) {
    return Error::New(fmt::format("json: cannot unmarshal {} into value of type {}", v.Describe(), wanted));
  }
  return Error::New(fmt::format("json: cannot unmarshal {} into field {}.{} of type {}", v.Describe(), place.record,
                                place.key, wanted));
}

Error JsonUnsupportedValue(std::string_view what) {
  return Error::New(fmt::format("json: unsupported value: {}", what));
}

// Goes through the shortest text that identifies the float: 0.1f gives 0.1, where a plain widening
// would give 0.10000000149011612.
double ShortestFloatAsDouble(float v) { return std::strtod(fmt::format("{}", v).c_str(), nullptr); }

Status IdStringCodec::Read(const JsonValue& in, int64_t& out, const JsonPlace& p) {
  // Null counts as success and leaves out as it was, so the caller's earlier value stands. On
  // failure out is untouched too.
  if (in.IsNull()) return {};
  if (in.kind() != JsonValue::Kind::kString) return Fail(JsonTypeError(in, "id string", p));
  auto v = ParseInt64(in.AsString());
  if (!v) {
    return Fail(
        Errorf("json: invalid id string {} for field {}.{}: {}", Quote(in.AsString()), p.record, p.key, v.error()));
  }
  out = *v;
  return {};
}

}  // namespace orv
