#include "tool/builtin/register.h"

#include <gtest/gtest.h>

#include <string>

#include "base/json.h"
#include "tool/builtin/tool_set.h"
#include "tool/builtins.h"
#include "tool/capabilities.h"

namespace quillmar::tool::builtin {
namespace {

// The schemas are written by hand: each must be a JSON object schema whose
// required names are among its properties.
TEST(RegisterTest, EveryToolOffersAWellFormedSchema) {
  RegisterShellAndBookkeepingTools();
  RegisterFileTools();
  RegisterCodeTools();
  RegisterWebTools();
  for (const char* name :
       {"bash", "bash_output", "kill_shell", "wait", "todo_write", "complete_step", "update_goal",
        "compress", "read_file", "write_file", "move_file", "grep", "glob", "ls", "code_index",
        "delete_symbol", "web_fetch"}) {
    SCOPED_TRACE(name);
    ToolPtr tool = LookupBuiltin(name);
    ASSERT_NE(tool, nullptr);
    EXPECT_EQ(tool->Name(), name);
    base::Result<nlohmann::json> schema = base::ParseJson(tool->Schema());
    ASSERT_TRUE(schema) << schema.error().Message();
    EXPECT_EQ((*schema)["type"], "object");
    for (const auto& required : schema->value("required", nlohmann::json::array())) {
      EXPECT_TRUE((*schema)["properties"].contains(required.get<std::string>())) << required;
    }
    EXPECT_FALSE(tool->Description().empty());
  }
}

// The editing tools are writers a session binds: made from its workspace,
// following its live roots, declaring, previewing and verifying writes.
TEST(RegisterTest, FileEditingToolsAreSessionBoundWriters) {
  RegisterFileEditingTools();
  for (const char* name : {"edit_file", "multi_edit", "delete_range", "notebook_edit"}) {
    SCOPED_TRACE(name);
    ToolPtr tool = LookupBuiltin(name);
    ASSERT_NE(tool, nullptr);
    EXPECT_EQ(tool->Name(), name);
    EXPECT_FALSE(tool->ReadOnly());
    base::Result<nlohmann::json> schema = base::ParseJson(tool->Schema());
    ASSERT_TRUE(schema) << schema.error().Message();
    EXPECT_EQ((*schema)["type"], "object");
    for (const auto& required : schema->value("required", nlohmann::json::array())) {
      EXPECT_TRUE((*schema)["properties"].contains(required.get<std::string>())) << required;
    }
    EXPECT_NE(As<WorkspaceBound>(*tool), nullptr);
    EXPECT_NE(As<WriteRootSetBindable>(*tool), nullptr);
    EXPECT_NE(As<WriteAccessDeclarer>(*tool), nullptr);
    EXPECT_NE(As<WriteVerifier>(*tool), nullptr);
    EXPECT_NE(As<Previewer>(*tool), nullptr);
  }
}

}  // namespace
}  // namespace quillmar::tool::builtin
