#include "tool/preview.h"

#include <gtest/gtest.h>

#include "tool/capabilities.h"
#include "tool/fake_tool_test_util.h"

namespace quillmar::tool {
namespace {

using testing::FakeTool;

class PreviewingTool : public FakeTool, public Previewer {
 public:
  PreviewingTool(bool read_only, base::Result<diff::Change> answer)
      : FakeTool("writer", R"({"type":"object"})", "", read_only), answer_(std::move(answer)) {}
  base::Result<diff::Change> Preview(const base::Context&, std::string_view) const override {
    return answer_;
  }

 private:
  base::Result<diff::Change> answer_;
};

TEST(PreviewTest, OnlyWritingPreviewersWithTextChanges) {
  diff::Change text = diff::Build("a.txt", "a\n", "b\n", "modify");
  diff::Change binary = diff::Build("a.bin", "a", std::string("\0", 1), "modify");
  struct Case {
    const char* Name;
    std::shared_ptr<const Tool> Tool;
    bool Want;
  };
  const Case cases[] = {
      {"writer with a preview", std::make_shared<PreviewingTool>(false, text), true},
      {"read-only previewer", std::make_shared<PreviewingTool>(true, text), false},
      {"failing preview",
       std::make_shared<PreviewingTool>(false, base::Fail(base::New("no such file"))), false},
      {"binary preview", std::make_shared<PreviewingTool>(false, binary), false},
      {"no previewer", std::make_shared<FakeTool>("plain"), false},
  };
  for (const Case& c : cases) {
    std::optional<diff::Change> got = PreviewChange(base::Background(), *c.Tool, "{}");
    EXPECT_EQ(got.has_value(), c.Want) << c.Name;
    if (got) EXPECT_EQ(*got, text) << c.Name;
  }
}

}  // namespace
}  // namespace quillmar::tool
