#include <gtest/gtest.h>

#include "provider/request.h"

namespace quillmar::provider {
namespace {

TEST(ToolSchemaJsonTest, RawParametersAndOmittedFlags) {
  ToolSchema schema;
  schema.Name = "grep";
  schema.Description = "search <files>";
  schema.Parameters = R"({ "type": "object" })";
  auto out = MarshalToolSchema(schema);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(
      *out,
      R"({"name":"grep","description":"search \u003cfiles\u003e","parameters":{"type":"object"}})");
  schema.Deferred = true;
  schema.Strict = true;
  schema.Namespace = "ns";
  auto back = UnmarshalToolSchema(*MarshalToolSchema(schema));
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(back->Deferred);
  EXPECT_TRUE(back->Strict);
  EXPECT_EQ(back->Namespace, "ns");
  EXPECT_EQ(back->Parameters, R"({"type":"object"})");
}

}  // namespace
}  // namespace quillmar::provider
