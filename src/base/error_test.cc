#include "base/error.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/result.h"

namespace quillmar::base {
namespace {

const Error kErrSentinel = New("sentinel");
const Error kErrOther = New("sentinel");  // same text, different identity

class ParseError : public ErrorBase {
 public:
  ParseError(int line, Error cause) : line_(line), cause_{std::move(cause)} {}
  std::string Message() const override {
    return fmt::format("line {}: {}", line_, cause_[0].Message());
  }
  std::span<const Error> Unwrap() const override { return {cause_, 1}; }
  int Line() const { return line_; }

 private:
  int line_;
  Error cause_[1];
};

TEST(ErrorTest, NoErrorIsFalseAndWrapsToNothing) {
  Error none;
  EXPECT_FALSE(none);
  EXPECT_EQ(none.Message(), "");
  EXPECT_FALSE(Wrap(none, "config"));
  EXPECT_FALSE(Join({Error(), Error()}));
  EXPECT_TRUE(Is(none, Error()));
  EXPECT_FALSE(Is(kErrSentinel, Error()));
}

TEST(ErrorTest, WrappingReadsLikeAPathAndKeepsTheCause) {
  Error err = Wrapf(Wrap(kErrSentinel, "parse"), "config {}", "/home/u/config.toml");
  EXPECT_EQ(err.Message(), "config /home/u/config.toml: parse: sentinel");
  EXPECT_TRUE(Is(err, kErrSentinel));
  EXPECT_FALSE(Is(err, kErrOther)) << "matching must be by identity, not text";

  Error odd = WrapWithMessage(kErrSentinel, "open failed (sentinel), retry later");
  EXPECT_EQ(odd.Message(), "open failed (sentinel), retry later");
  EXPECT_TRUE(Is(odd, kErrSentinel));
}

TEST(ErrorTest, AsFindsTypedErrorsAnywhereInTheChain) {
  Error typed = Make<ParseError>(3, kErrSentinel);
  Error err = Wrap(Join({New("first"), Wrap(typed, "load")}), "boot");
  EXPECT_EQ(err.Message(), "boot: first\nload: line 3: sentinel");

  const ParseError* found = As<ParseError>(err);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->Line(), 3);
  EXPECT_TRUE(Is(err, kErrSentinel)) << "a joined error keeps each part matchable";
  EXPECT_EQ(As<OsError>(err), nullptr);
}

TEST(ErrorTest, OsErrorsKeepErrnoAndMatchTheirSentinels) {
  struct Case {
    int Code;
    const Error* Sentinel;
  } cases[] = {{ENOENT, &kErrNotExist},
               {ENOTDIR, &kErrNotExist},
               {EEXIST, &kErrExist},
               {EACCES, &kErrPermission},
               {EPERM, &kErrPermission}};
  for (const Case& c : cases) {
    Error err = Wrap(OsErrorFrom("open", "/x", c.Code), "fileutil");
    EXPECT_EQ(ErrnoOf(err), c.Code);
    EXPECT_TRUE(Is(err, *c.Sentinel)) << err.Message();
  }
  Error cross = OsErrorFrom("rename", "/a", EXDEV);
  EXPECT_EQ(ErrnoOf(cross), EXDEV);
  EXPECT_FALSE(Is(cross, kErrNotExist));
  EXPECT_EQ(OsErrorFrom("open", "/a/b", ENOENT).Message(), "open /a/b: no such file or directory");
  EXPECT_EQ(ErrnoOf(New("plain")), 0);
}

TEST(ErrorTest, ResultCarriesEitherSide) {
  auto half = [](int v) -> Result<int> {
    if (v % 2 != 0) return Failf("odd value {}", v);
    return v / 2;
  };
  EXPECT_EQ(half(4).value(), 2);
  ASSERT_FALSE(half(3).has_value());
  EXPECT_EQ(half(3).error().Message(), "odd value 3");
  const Result<void> done;
  EXPECT_TRUE(done.has_value());
  const Result<void> failed = Fail(kErrSentinel);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), kErrSentinel) << "the error keeps its identity";
  EXPECT_EQ(fmt::format("got: {}", kErrSentinel), "got: sentinel");
}

TEST(ErrorTest, ResultConvertsItsValueAndMovesEitherSideOut) {
  struct Base {
    virtual ~Base() = default;
  };
  struct Derived : Base {};
  // A move-only value converts as the value itself does.
  Result<std::unique_ptr<Base>> owned = std::make_unique<Derived>();
  ASSERT_TRUE(owned.has_value());
  std::unique_ptr<Base> taken = *std::move(owned);
  EXPECT_NE(dynamic_cast<Derived*>(taken.get()), nullptr);
  Result<std::string> text = "abc";
  EXPECT_EQ(*text, "abc");
  EXPECT_EQ(text->size(), 3u);
  EXPECT_EQ(Result<std::string>(Fail(kErrSentinel)).value_or("fallback"), "fallback");
  Result<std::string> failed = Fail(kErrSentinel);
  Error moved = std::move(failed).error();
  EXPECT_EQ(moved, kErrSentinel);
}

TEST(ErrorTest, CyclicOrDeepChainsDoNotOverflow) {
  Error err = kErrSentinel;
  for (int i = 0; i < 1000; ++i) err = Wrap(err, "w");
  // Matching gives up past a bounded depth rather than recursing without end.
  EXPECT_FALSE(Is(err, kErrOther));
}

}  // namespace
}  // namespace quillmar::base
