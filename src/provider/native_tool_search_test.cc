#include "provider/native_tool_search.h"

#include <gtest/gtest.h>

namespace quillmar::provider {
namespace {

class SearchCapable : public Provider {
 public:
  explicit SearchCapable(bool available) : available_(available) {}
  std::string Name() const override { return "capable"; }
  base::Result<base::Channel<transcript::Chunk>> Stream(const base::Context&,
                                                        const Request&) override {
    return base::Fail(base::New("unused"));
  }
  provider::Capabilities Capabilities() const override {
    return {.NativeToolSearchAvailable = available_};
  }

 private:
  bool available_;
};

class SwitchGuard {
 public:
  explicit SwitchGuard(bool on) { SetNativeToolSearchSwitch(on); }
  ~SwitchGuard() { SetNativeToolSearchSwitch(false); }
};

std::vector<std::string> Names(const std::vector<ToolSchema>& tools) {
  std::vector<std::string> out;
  for (const ToolSchema& tool : tools) out.push_back(tool.Name + (tool.Deferred ? "*" : ""));
  return out;
}

TEST(NativeToolSearchTest, SwitchOffLeavesToolsAlone) {
  SearchCapable yes(true);
  std::vector<ToolSchema> tools = {{.Name = "read"}};
  EXPECT_FALSE(NativeToolSearchEnabled(&yes));
  EXPECT_EQ(Names(ApplyNativeToolSearch(tools, {{.Name = "mcp_a"}}, &yes)),
            (std::vector<std::string>{"read"}));
}

TEST(NativeToolSearchTest, MergesDeferredSchemasOnce) {
  SwitchGuard on(true);
  SearchCapable yes(true), no(false);
  EXPECT_TRUE(NativeToolSearchEnabled(&yes));
  EXPECT_FALSE(NativeToolSearchEnabled(&no));
  EXPECT_FALSE(NativeToolSearchEnabled(nullptr));

  std::vector<ToolSchema> tools = {{.Name = "read"}, {.Name = "write"}};
  std::vector<ToolSchema> deferred = {{.Name = "mcp_a", .Description = "first"},
                                      {.Name = "read"},
                                      {.Name = "mcp_b"},
                                      {.Name = "mcp_a", .Description = "second"}};
  std::vector<ToolSchema> merged = ApplyNativeToolSearch(tools, deferred, &yes);
  EXPECT_EQ(Names(merged), (std::vector<std::string>{"read", "write", "mcp_a*", "mcp_b*"}));
  EXPECT_EQ(merged[2].Description, "first");
  EXPECT_EQ(Names(ApplyNativeToolSearch(tools, deferred, &no)),
            (std::vector<std::string>{"read", "write"}));
  EXPECT_EQ(Names(ApplyNativeToolSearch(tools, {}, &yes)),
            (std::vector<std::string>{"read", "write"}));
}

TEST(NativeToolSearchTest, FirstPartyHosts) {
  struct Case {
    const char* Url;
    bool Anthropic;
    bool Openai;
  };
  const Case cases[] = {
      {"https://api.anthropic.com", true, false},
      {"https://API.Anthropic.com:443/v1", true, false},
      {"https://eu.api.anthropic.com/", true, false},
      {"https://notanthropic.com/", false, false},
      {"https://anthropic.com.evil.example/", false, false},
      {"https://api.openai.com/v1", false, true},
      {"https://us.openai.com", false, true},
      {"https://myopenai.com", false, false},
      {"not a url", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsFirstPartyAnthropic(c.Url), c.Anthropic) << c.Url;
    EXPECT_EQ(IsFirstPartyOpenAi(c.Url), c.Openai) << c.Url;
  }
}

}  // namespace
}  // namespace quillmar::provider
