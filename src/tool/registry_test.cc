#include "tool/registry.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/json.h"
#include "tool/fake_tool_test_util.h"

namespace quillmar::tool {
namespace {

using testing::Fake;
using testing::FakeMcpTool;
using testing::FakeTool;

// Shown to the model only in contexts that carry the flag.
const base::ContextKey<bool> kShowKey;
class ContextualFake : public FakeTool, public ContextualTool {
 public:
  using FakeTool::FakeTool;
  bool ProviderVisible(const base::Context& ctx) const override {
    return ctx.Value(kShowKey) != nullptr;
  }
};

std::vector<std::string> SchemaNames(const std::vector<transcript::ToolSchema>& schemas) {
  std::vector<std::string> names;
  for (const auto& schema : schemas) names.push_back(schema.Name);
  return names;
}

// The tool list as a provider receives it is part of the model's interface:
// names in byte order, descriptions untouched, schemas in canonical form.
TEST(RegistryTest, ProviderToolListGolden) {
  Registry registry;
  registry.Add(std::make_shared<FakeTool>(
      "write_file",
      R"({"required":["path","content"],"properties":{"path":{"type":"string"},)"
      R"("content":{"type":"string"}}})",
      "Write a file.\n", false));
  registry.Add(std::make_shared<FakeTool>("bash", "", "  Run a command.", false));
  registry.Add(std::make_shared<FakeTool>("Zeta", "null", "capital first", true));
  registry.Add(std::make_shared<FakeMcpTool>(
      FakeMcpTool::Names{.Server = "docs", .Raw = "search", .Registered = "mcp__docs__search"},
      R"({"type":"object","properties":{"q":{"type":"string"}},"required":["q"]})"));

  std::string got;
  for (const transcript::ToolSchema& schema : registry.Schemas()) {
    nlohmann::ordered_json entry;
    entry["name"] = schema.Name;
    entry["description"] = schema.Description;
    entry["parameters"] = base::RawJson(schema.Parameters);
    base::Result<std::string> line = base::EncodeJson(entry);
    ASSERT_TRUE(line);
    got += *line + "\n";
  }
  EXPECT_EQ(
      got,
      R"({"name":"Zeta","description":"capital first","parameters":{"properties":{},"type":"object"}}
{"name":"bash","description":"  Run a command.","parameters":{"properties":{},"type":"object"}}
{"name":"mcp__docs__search","description":"","parameters":{"properties":{"q":{"type":"string"}},"required":["q"],"type":"object"}}
{"name":"write_file","description":"Write a file.\n","parameters":{"properties":{"content":{"type":"string"},"path":{"type":"string"}},"required":["content","path"],"type":"object"}}
)");

  std::vector<ContractEntry> entries = registry.ContractEntries();
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0],
            (ContractEntry{"Zeta", "capital first", true, R"({"properties":{},"type":"object"})"}));
  EXPECT_EQ(entries[1].Description, "Run a command.");
  EXPECT_EQ(entries[3].Description, "Write a file.");
}

TEST(RegistryTest, ReAddingReplacesInPlaceAndCountsEveryChange) {
  Registry registry;
  registry.Add(Fake("x"));
  registry.Add(Fake("y"));
  auto replacement = Fake("x", R"({"type":"object","properties":{"n":{"type":"integer"}}})");
  registry.Add(replacement);
  EXPECT_EQ(registry.Names(), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(registry.SchemaRevision(), 3u);
  EXPECT_EQ(registry.Get("x"), replacement);
  EXPECT_EQ(registry.Schemas()[0].Parameters,
            R"({"properties":{"n":{"type":"integer"}},"type":"object"})");
  EXPECT_EQ(registry.Get("missing"), nullptr);
}

TEST(RegistryTest, PrefixesRemoveAndSuspendGroups) {
  Registry registry;
  registry.Add(Fake("mcp__a__one"));
  registry.Add(Fake("read_file"));
  registry.Add(Fake("mcp__a__two"));
  registry.Add(Fake("mcp__b__one"));
  uint64_t revision = registry.SchemaRevision();

  EXPECT_EQ(registry.RemovePrefix("mcp__zzz__"), 0u);
  EXPECT_EQ(registry.SchemaRevision(), revision);

  EXPECT_EQ(registry.SuspendPrefix("mcp__a__"), 2u);
  EXPECT_EQ(registry.Names(), (std::vector<std::string>{"read_file", "mcp__b__one"}));
  EXPECT_EQ(registry.SchemaRevision(), revision + 1);

  registry.Add(Fake("mcp__a__three"));
  EXPECT_EQ(registry.Len(), 2u);
  EXPECT_EQ(registry.SchemaRevision(), revision + 1);

  registry.ResumePrefix("mcp__a__");
  EXPECT_EQ(registry.SchemaRevision(), revision + 1);
  registry.Add(Fake("mcp__a__three"));
  EXPECT_EQ(registry.Len(), 3u);

  EXPECT_EQ(registry.RemovePrefix(""), 3u);
  EXPECT_EQ(registry.Len(), 0u);
  EXPECT_TRUE(registry.Schemas().empty());
}

TEST(RegistryTest, ProviderVisibleSetRestrictsWhatIsOffered) {
  Registry registry;
  registry.Add(Fake("a"));
  registry.Add(Fake("b"));
  registry.Add(std::make_shared<ContextualFake>("hidden"));
  uint64_t revision = registry.SchemaRevision();

  registry.SetProviderVisibleTools(std::vector<std::string>{" a ", "", "b"});
  registry.SetProviderVisibleTools(std::vector<std::string>{"b", "a"});
  EXPECT_EQ(registry.SchemaRevision(), revision + 1);
  EXPECT_EQ(SchemaNames(registry.Schemas()), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(registry.ProviderVisible("  a\t"));
  EXPECT_FALSE(registry.ProviderVisible("hidden"));

  registry.SetProviderVisibleTools(std::vector<std::string>{});
  EXPECT_EQ(registry.SchemaRevision(), revision + 2);
  EXPECT_TRUE(registry.Schemas().empty());
  EXPECT_TRUE(registry.ContractEntries().empty());
  EXPECT_EQ(registry.AllContractEntries().size(), 3u);
  // The context decides alone what SchemasForContext lists.
  EXPECT_EQ(SchemaNames(registry.SchemasForContext(base::Background())),
            (std::vector<std::string>{"a", "b"}));
  base::Context shown = base::WithValue(base::Background(), kShowKey, true);
  EXPECT_EQ(SchemaNames(registry.SchemasForContext(shown)),
            (std::vector<std::string>{"a", "b", "hidden"}));

  registry.SetProviderVisibleTools(std::nullopt);
  EXPECT_EQ(registry.SchemaRevision(), revision + 3);
  registry.SetProviderVisibleTools(std::nullopt);
  EXPECT_EQ(registry.SchemaRevision(), revision + 3);
  EXPECT_TRUE(registry.ProviderVisible("anything"));
  EXPECT_EQ(registry.Schemas().size(), 3u);
}

TEST(RegistryTest, ResolvesExactNamesBeforeAliases) {
  Registry registry;
  auto docs = std::make_shared<FakeMcpTool>(
      FakeMcpTool::Names{.Server = "docs", .Raw = "search", .Registered = "mcp__docs__search"});
  auto code = std::make_shared<FakeMcpTool>(
      FakeMcpTool::Names{.Server = "code", .Raw = "search", .Registered = "mcp__code__search"});
  auto plain_search = Fake("docs/search");
  registry.Add(docs);
  registry.Add(code);

  NameResolution ambiguous = registry.ResolveCall("search");
  EXPECT_EQ(ambiguous.Tool, nullptr);
  EXPECT_EQ(ambiguous.Name, "");
  EXPECT_EQ(ambiguous.Candidates,
            (std::vector<std::string>{"mcp__code__search", "mcp__docs__search"}));

  NameResolution by_alias = registry.ResolveCall("mcp-tool:docs/search");
  EXPECT_EQ(by_alias.Tool, docs);
  EXPECT_EQ(by_alias.Name, "mcp__docs__search");
  EXPECT_TRUE(by_alias.Candidates.empty());

  // A tool registered under a name that is another tool's alias wins.
  registry.Add(plain_search);
  EXPECT_EQ(registry.ResolveCall("docs/search").Tool, plain_search);

  NameResolution none = registry.ResolveCall("Search");
  EXPECT_EQ(none.Tool, nullptr);
  EXPECT_TRUE(none.Candidates.empty());

  std::vector<McpBinding> bindings = registry.McpBindings();
  ASSERT_EQ(bindings.size(), 2u);
  EXPECT_EQ(bindings[0].CallableName, "mcp__code__search");
  EXPECT_EQ(bindings[1].CapabilityId, "mcp-tool:docs/search");
}

// Readers and writers at once; ThreadSanitizer checks the locking.
TEST(RegistryTest, ConcurrentChangesAndReads) {
  Registry registry;
  std::thread writer([&] {
    for (int i = 0; i < 200; ++i) {
      registry.Add(Fake("mcp__s__t" + std::to_string(i % 7)));
      if (i % 10 == 0) (void)registry.RemovePrefix("mcp__s__");
      registry.SetProviderVisibleTools(i % 2 == 0 ? std::optional<std::vector<std::string>>{}
                                                  : std::vector<std::string>{"mcp__s__t1"});
    }
  });
  for (int i = 0; i < 200; ++i) {
    (void)registry.Schemas();
    (void)registry.SchemasForContext(base::Background());
    (void)registry.ContractEntries();
    (void)registry.ResolveCall("t3");
    (void)registry.SchemaRevision();
  }
  writer.join();
  EXPECT_LE(registry.Len(), 7u);
}

}  // namespace
}  // namespace quillmar::tool
