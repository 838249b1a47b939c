/*
 * Tests an error type that carries a message, an identity and optionally a typed payload.
 * Formatting an error into a new one with Errorf keeps the inner error reachable, so Is can find a
 * kind and As a payload through several layers. Further tests turn system error numbers into kinds
 * and portable codes, and check the Result type that holds either a value or an error.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace orv {
namespace {

const Error ErrKindA = Error::Kind("kind a");
const Error ErrKindB = Error::Kind("kind b");

TEST(ErrorTest, KindsAreComparedByIdentityNotText) {
  // Has the same text as ErrKindA but comes from its own call to Kind, so the two must not match.
  const Error same_text = Error::Kind("kind a");
  EXPECT_FALSE(same_text.Is(ErrKindA));
  EXPECT_TRUE(ErrKindA.Is(ErrKindA));
}

TEST(ErrorTest, IdentitySurvivesTwoLevelsOfWrappingAndJoins) {
  const Error inner = Errorf("reading {}: {}", "x.json", ErrKindA);
  const Error outer = Errorf("loading config: {}", inner);
  EXPECT_EQ(outer.Message(), "loading config: reading x.json: kind a");
  EXPECT_TRUE(outer.Is(ErrKindA));
  // Is accepts any error in the chain as its target, not only those made by Kind.
  EXPECT_TRUE(outer.Is(inner));
  EXPECT_FALSE(outer.Is(ErrKindB));

  // A join has two branches, and Is must search both: ErrKindB sits directly in the first,
  // ErrKindA two wraps deep in the second.
  const Error joined = Error::Join(ErrKindB, outer);
  EXPECT_EQ(joined.Message(), "kind b: loading config: reading x.json: kind a");
  EXPECT_TRUE(joined.Is(ErrKindB));
  EXPECT_TRUE(joined.Is(ErrKindA));
  const Error rewrapped = Errorf("request: {}", joined);
  EXPECT_TRUE(rewrapped.Is(ErrKindB));
  EXPECT_TRUE(rewrapped.Is(ErrKindA));
}

struct ApiLikePayload {
  int status;
};

TEST(ErrorTest, AsFindsTypedPayloadThroughWraps) {
  const Error e = Error::WithPayload("teapot", ApiLikePayload{418});
  const Error wrapped = Errorf("call failed: {}", e);
  const auto* p = wrapped.As<ApiLikePayload>();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->status, 418);
  // A payload is found only by its own type; asking for another gives null rather than a wrong
  // cast.
  EXPECT_EQ(wrapped.As<SystemError>(), nullptr);
}

TEST(ErrorTest, SystemErrorsCarryKindsAndPortableCodes) {
  struct Case {
    int err;
    int portable;
    bool not_exist;
    bool permission;
  };
  // EACCES and EPERM share one kind and one portable code. EIO belongs to neither kind, and its
  // portable code is the negated error number.
  for (const Case& c :
       {Case{ENOENT, kPortableFileNotFound, true, false}, Case{EACCES, kPortableAccessDenied, false, true},
        Case{EPERM, kPortableAccessDenied, false, true}, Case{EIO, -EIO, false, false}}) {
    const Error e = Errorf("outer: {}", SysError(c.err, "open", "/x"));
    EXPECT_EQ(e.Is(ErrNotExist), c.not_exist) << c.err;
    EXPECT_EQ(e.Is(ErrPermission), c.permission) << c.err;
    ASSERT_NE(e.As<SystemError>(), nullptr);
    EXPECT_EQ(e.As<SystemError>()->PortableCode(), c.portable);
  }
  // The mapping works in the other direction too: an error built from a portable code alone still
  // matches the permission kind.
  EXPECT_TRUE(PortableError(kPortableAccessDenied, "Access is denied.").Is(ErrPermission));
  EXPECT_EQ(SysError(ENOENT, "open", "/x").Message(), "open /x: No such file or directory");
}

TEST(ErrorTest, ResultCarriesValueOrError) {
  auto ok = []() -> Result<int> { return 7; }();
  // Fail turns a plain error into something a function returning a Result can return, with its
  // identity kept.
  auto bad = []() -> Result<int> { return Fail(ErrKindA); }();
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 7);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Is(ErrKindA));
}

}  // namespace
}  // namespace orv
