/*
 * Registers the methods of a small class with a BindingRegistry and checks what is built from that
 * registry: calls made with JSON argument text, and the TypeScript that GenerateTypeScript writes.
 * The Describe overloads give the field names and options by which Item and Box appear in both.
 * The tests build their own registry and go through the same Declare, and a call reaches a method
 * only once Provide has handed over the object. Results and failures come back in one return
 * value, so the tables mostly compare exact JSON or exact error text.
 */
#include "shell/bindings.h"

#include <gtest/gtest.h>

#include <tuple>
#include <utility>

#include "shell/ts_gen.h"

namespace orv::shell {
namespace {

struct Item {
  int64_t ID{};
  std::string Name;
  std::vector<std::string> Tags;
};
// id_string turns the 64-bit number into a JSON string, so ID 5 is written as "id":"5" and typed
// as string in TypeScript. omit_empty drops an empty list: the Item in Triple has no tags key, and
// the generated field is the optional "tags?".
constexpr auto Describe(std::type_identity<Item>) {
  return record("Item", field("id", &Item::ID, id_string), field("name", &Item::Name),
                field("tags", &Item::Tags, omit_empty));
}

struct Box {
  Item Inner;
  std::optional<Item> Maybe;
};
// maybe has no omit_empty, so an empty optional stays visible as "maybe":null and its generated
// type is "Item | null".
constexpr auto Describe(std::type_identity<Box>) {
  return record("Box", field("inner", &Box::Inner), field("maybe", &Box::Maybe));
}

class Shop {
 public:
  std::string Echo(const std::string& s) { return s; }
  int64_t Add(int64_t a, int32_t b) { return a + b; }
  void Touch() { ++touched; }
  Result<Item> Find(int64_t id) {
    if (id == 0) return Fail("item 0 does not exist");
    return Item{id, "thing", {"a"}};
  }
  // Success carries no value: the call answers null, as the void Touch does, and both are
  // generated as Promise<void>.
  Status Check(bool ok) {
    if (!ok) return Fail("check failed");
    return {};
  }
  std::pair<int32_t, std::string> Pair() const { return {7, "seven"}; }
  std::tuple<bool, Item, double> Triple() { return {true, Item{1, "x", {}}, 0.5}; }
  // The bool tells how the argument was decoded: "maybe":null must arrive as an empty optional,
  // which gives false.
  Result<std::pair<Box, bool>> Wrapped(const Box& b) { return std::pair<Box, bool>(b, b.Maybe.has_value()); }
  int touched = 0;
};

// Arguments are matched by position; the names listed here show up in the generated signatures, as
// in "Add(a: number, b: number)". Item and Box are not registered by name, the generator finds
// them through the method signatures.
void Declare(BindingRegistry& r) {
  r.Service<Shop>("Shop")
      .Method<&Shop::Echo>("Echo", {"text"})
      .Method<&Shop::Add>("Add", {"a", "b"})
      .Method<&Shop::Touch>("Touch")
      .Method<&Shop::Find>("Find", {"id"})
      .Method<&Shop::Check>("Check", {"ok"})
      .Method<&Shop::Pair>("Pair")
      .Method<&Shop::Triple>("Triple")
      .Method<&Shop::Wrapped>("Wrapped", {"box"});
}

TEST(Bindings, CallsTypedMethodsThroughTheCodec) {
  BindingRegistry r;
  Declare(r);
  Shop shop;
  r.Provide(&shop);
  struct Case {
    const char* method;
    const char* args;
    const char* want;
  };
  const Case cases[] = {
      {"Echo", R"(["hi \"there\""])", R"("hi \"there\"")"},
      {"Add", "[40, 2]", "42"},
      {"Touch", "[]", "null"},
      {"Find", "[5]", R"({"id":"5","name":"thing","tags":["a"]})"},
      {"Check", "[true]", "null"},
      {"Pair", "[]", R"([7,"seven"])"},
      {"Triple", "[]", R"([true,{"id":"1","name":"x"},0.5])"},
      {"Wrapped", R"([{"inner":{"id":"3","name":"n"},"maybe":null}])",
       R"([{"inner":{"id":"3","name":"n"},"maybe":null},false])"},
  };
  for (const Case& c : cases) {
    auto got = r.Call("Shop", c.method, c.args);
    ASSERT_TRUE(got.has_value()) << c.method << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.method;
  }
  // Touch stands once in the table, so a count of 1 shows that the call ran on this very object
  // and ran once.
  EXPECT_EQ(shop.touched, 1);
}

TEST(Bindings, FailuresBecomeTheErrorText) {
  BindingRegistry r;
  Declare(r);
  Shop shop;
  struct Case {
    const char* service;
    const char* method;
    const char* args;
    const char* want;
  };
  // A declared service without an object has an error of its own, different from an unknown
  // method. This call must therefore come before Provide.
  const Case before_provide = {"Shop", "Echo", R"(["x"])", "service Shop is not available"};
  auto missing = r.Call(before_provide.service, before_provide.method, before_provide.args);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), before_provide.want);

  r.Provide(&shop);
  const Case cases[] = {
      {"Shop", "Find", "[0]", "item 0 does not exist"},
      {"Shop", "Check", "[false]", "check failed"},
      {"Shop", "Add", "[1]", "Shop.Add takes 2 arguments, got 1"},
      {"Shop", "Echo", R"(["a","b"])", "Shop.Echo takes 1 argument, got 2"},
      // The codec's own wording follows; the prefix is the binding's.
      {"Shop", "Add", R"(["1", 2])", "Shop.Add: argument 1: "},
      {"Shop", "Nope", "[]", "unknown method Shop.Nope"},
      {"Other", "Echo", "[]", "unknown method Other.Echo"},
  };
  for (const Case& c : cases) {
    auto got = r.Call(c.service, c.method, c.args);
    ASSERT_FALSE(got.has_value()) << c.method;
    // A wanted text that ends in ": " is compared as a prefix only, so the codec may change its
    // wording; the other texts must match exactly.
    if (std::string_view(c.want).ends_with(": ")) {
      EXPECT_TRUE(got.error().Message().starts_with(c.want)) << got.error().Message();
    } else {
      EXPECT_EQ(got.error().Message(), c.want);
    }
  }
}

TEST(Bindings, GeneratesTypeScriptForRecordsAndMethods) {
  BindingRegistry r;
  Declare(r);
  const std::string ts = GenerateTypeScript(r, "./runtime");
  for (const char* want : {
           "import { callBound } from \"./runtime\";",
           "export interface Item {\n  id: string;\n  name: string;\n  tags?: (string)[];\n}\n",
           "export interface Box {\n  inner: Item;\n  maybe: Item | null;\n}\n",
           "  Add(a: number, b: number): Promise<number> {",
           "  Touch(): Promise<void> {",
           "  Find(id: number): Promise<Item> {",
           "  Check(ok: boolean): Promise<void> {",
           "  Pair(): Promise<[number, string]> {",
           "  Triple(): Promise<[boolean, Item, number]> {",
           "  Wrapped(box: Box): Promise<[Box, boolean]> {",
           "return callBound(\"Shop\", \"Add\", [a, b]) as Promise<number>;",
       }) {
    EXPECT_NE(ts.find(want), std::string::npos) << "missing: " << want << "\n" << ts;
  }
}

}  // namespace
}  // namespace orv::shell
