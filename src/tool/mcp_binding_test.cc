#include "tool/mcp_binding.h"

#include <gtest/gtest.h>

#include "tool/fake_tool_test_util.h"
#include "tool/registry.h"

namespace quillmar::tool {
namespace {

using testing::FakeMcpTool;

TEST(McpBindingTest, SplitsMcpNames) {
  struct Case {
    const char* Name;
    std::optional<McpNameParts> Want;
  };
  const Case cases[] = {
      {"mcp__docs__search", McpNameParts{"docs", "search"}},
      {"mcp__docs__a__b", McpNameParts{"docs", "a__b"}},
      {"mcp__docs", std::nullopt},
      {"mcp____search", std::nullopt},
      {"mcp__docs__", std::nullopt},
      {"docs__search", std::nullopt},
      {"MCP__docs__search", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitMcpName(c.Name), c.Want) << c.Name;
}

TEST(McpBindingTest, PortablePartReplacesEachCharacterOnce) {
  struct Case {
    const char* In;
    const char* Want;
  };
  const Case cases[] = {
      {"Ab-9_z", "Ab-9_z"},
      {"my server", "my_server"},
      {"read.file", "read_file"},
      {"数据", "__"},
      {"a\xff"
       "b",
       "a_b"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(PortableMcpPart(c.In), c.Want) << c.In;
}

TEST(McpBindingTest, BindingNeedsServerAndRawName) {
  struct Case {
    const char* Name;
    FakeMcpTool::Names Names;
    std::optional<McpBinding> Want;
  };
  const Case cases[] = {
      {"trimmed, visible name defaults to raw",
       {.Server = " docs ", .Raw = " search ", .Visible = "  ", .Package = "", .Registered = "r"},
       McpBinding{"", "docs", "search", "search", "r", "mcp-tool:docs/search"}},
      {"visible name and package",
       {.Server = "docs", .Raw = "s", .Visible = "Search", .Package = " pkg ", .Registered = "r"},
       McpBinding{"pkg", "docs", "s", "Search", "r", "mcp-tool:docs/s"}},
      {"blank server", {.Server = " ", .Raw = "s", .Registered = "r"}, std::nullopt},
      {"blank raw name", {.Server = "docs", .Raw = "", .Registered = "r"}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(McpBindingOf(FakeMcpTool(c.Names)), c.Want) << c.Name;
  }
  EXPECT_EQ(McpBindingOf(testing::FakeTool("plain")), std::nullopt);
}

TEST(McpBindingTest, AliasesInOrder) {
  McpBinding binding{"my pkg",
                     "my server",
                     "read.file",
                     "Read File",
                     "mcp__my_server__read_file",
                     "mcp-tool:my server/read.file"};
  EXPECT_EQ(McpBindingAliases(binding), (std::vector<std::string>{
                                            "read.file",
                                            "Read File",
                                            "my server/read.file",
                                            "my server/Read File",
                                            "mcp-tool:my server/read.file",
                                            "mcp-tool:my server/Read File",
                                            "mcp__my_server__read_file",
                                            "mcp__my_server__Read_File",
                                            "mcp__plugin_my_pkg_my_server__read_file",
                                            "mcp__plugin_my_pkg_my_server__Read_File",
                                        }));
  binding.Package.clear();
  EXPECT_EQ(McpBindingAliases(binding).size(), 8u);
}

TEST(McpBindingTest, RegistryResolvesEveryAlias) {
  Registry registry;
  auto tool = std::make_shared<FakeMcpTool>(FakeMcpTool::Names{
      .Server = "my server", .Raw = "read.file", .Package = "pkg", .Registered = "registered"});
  registry.Add(tool);
  for (const char* alias : {"read.file", "my server/read.file", "mcp-tool:my server/read.file",
                            "mcp__my_server__read_file", "mcp__plugin_pkg_my_server__read_file"}) {
    NameResolution resolved = registry.ResolveCall(alias);
    EXPECT_EQ(resolved.Tool, tool) << alias;
    EXPECT_EQ(resolved.Name, "registered") << alias;
  }
  EXPECT_EQ(registry.ResolveCall("mcp__my server__read.file").Tool, nullptr);
}

}  // namespace
}  // namespace quillmar::tool
