#include "nilutil/is_nil.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace quillmar::nilutil {
namespace {

struct Sink {
  virtual ~Sink() = default;
};
struct Record {
  int Field = 0;
};

TEST(IsNilTest, AbsentHolders) {
  Sink* raw = nullptr;
  std::shared_ptr<Sink> shared;
  std::unique_ptr<Sink> unique;
  std::function<void()> callback;
  std::any empty;
  std::optional<std::shared_ptr<Sink>> holds_null = std::shared_ptr<Sink>();
  std::optional<int> nothing;
  EXPECT_TRUE(IsNil(nullptr));
  EXPECT_TRUE(IsNil(raw));
  EXPECT_TRUE(IsNil(shared));
  EXPECT_TRUE(IsNil(unique));
  EXPECT_TRUE(IsNil(callback));
  EXPECT_TRUE(IsNil(empty));
  EXPECT_TRUE(IsNil(holds_null));
  EXPECT_TRUE(IsNil(nothing));
}

TEST(IsNilTest, PresentValues) {
  Sink sink;
  Sink* raw = &sink;
  auto shared = std::make_shared<Sink>();
  std::function<void()> callback = [] {};
  int numbers[3] = {0, 0, 0};
  void* address = nullptr;
  EXPECT_FALSE(IsNil(raw));
  EXPECT_FALSE(IsNil(shared));
  EXPECT_FALSE(IsNil(callback));
  EXPECT_FALSE(IsNil(0));
  EXPECT_FALSE(IsNil(0.0));
  EXPECT_FALSE(IsNil(std::string()));
  EXPECT_FALSE(IsNil(std::string_view()));
  EXPECT_FALSE(IsNil(Record{}));
  EXPECT_FALSE(IsNil(numbers));
  EXPECT_FALSE(IsNil(std::vector<int>()));
  EXPECT_FALSE(IsNil(address)) << "an untyped address is a value";
  EXPECT_FALSE(IsNil(std::any(0)));
  EXPECT_FALSE(IsNil(std::optional<int>(0)));
  static_assert(!IsNil(0));
}

}  // namespace
}  // namespace quillmar::nilutil
