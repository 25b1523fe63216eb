#include "tool/builtin/todo.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "evidence/context_values.h"
#include "evidence/ledger.h"
#include "testing/error_of.h"
#include "tool/call_context.h"

namespace quillmar::tool::builtin {
namespace {

using evidence::TodoItem;
using quillmar::testing::ErrorOf;

// A context whose current list is the newest accepted todo_write of the turn.
base::Context WithCurrentList(const std::vector<TodoItem>& list) {
  auto ledger = std::make_shared<evidence::Ledger>();
  evidence::Receipt receipt;
  receipt.ToolName = "todo_write";
  receipt.Success = true;
  receipt.Todos = list;
  ledger->Record(receipt);
  return evidence::WithLedger(base::Background(), ledger);
}

const std::vector<TodoItem> kCurrent = {
    {"Write the parser", "completed", "", 0, "s1"},
    {"Test the parser", "in_progress", "", 0, "s2"},
    {"Document the parser", "pending", "", 0, "s3"},
};

struct Case {
  std::string Name;
  std::string Args;
  std::string Want;  // the answer, or after "!" the error
};

void RunCases(const base::Context& ctx, const std::vector<Case>& cases) {
  TodoWrite tool;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    base::Result<std::string> out = tool.Execute(ctx, c.Args);
    if (c.Want.starts_with("!")) {
      std::string want = c.Want.substr(1);
      std::string got = ErrorOf(out).Message();
      // A wanted error ending in ": " names only the prefix before the cause.
      if (want.ends_with(": ")) got = got.substr(0, want.size());
      EXPECT_EQ(got, want);
    } else {
      EXPECT_EQ(out ? *out : "error: " + out.error().Message(), c.Want);
    }
  }
}

TEST(TodoWriteTest, ItemsAndSerialOrderWithoutBaseline) {
  RunCases(
      base::Background(),
      {
          {"empty list", R"({"todos":[]})",
           "Todos updated: 0 total — 0 completed, 0 in progress, 0 pending."},
          {"counts",
           R"({"todos":[{"content":"a","status":"completed"},{"content":"b","status":"in_progress"},{"content":"c","status":""}]})",
           "Todos updated: 3 total — 1 completed, 1 in progress, 1 pending."},
          {"empty content",
           R"({"todos":[{"content":"a","status":"in_progress"},{"content":"","status":"pending"}]})",
           "!todo 2: content is required"},
          {"content before level", R"({"todos":[{"content":"","level":2,"status":"x"}]})",
           "!todo 1: content is required"},
          {"negative level", R"({"todos":[{"content":"a","level":-1,"status":"pending"}]})",
           "!todo 1: invalid level -1 (want 0 phase | 1 sub-step)"},
          {"level 2", R"({"todos":[{"content":"a","level":2,"status":"pending"}]})",
           "!todo 1: invalid level 2 (want 0 phase | 1 sub-step)"},
          // The serial rules would trim it; the item check does not.
          {"status with a space", R"({"todos":[{"content":"a","status":"pending "}]})",
           "!todo 1: invalid status \"pending \" (want pending|in_progress|completed)"},
          {"all pending",
           R"({"todos":[{"content":"a","status":"pending"},{"content":"b","status":"pending"}]})",
           "!serial task list has pending work but no in_progress item"},
          {"first in progress",
           R"({"todos":[{"content":"a","status":"in_progress"},{"content":"b","status":"pending"}]})",
           "Todos updated: 2 total — 0 completed, 1 in progress, 1 pending."},
          {"ids equal after trimming",
           R"({"todos":[{"content":"a","status":"in_progress","step_id":"x"},{"content":"b","status":"pending","step_id":" x "}]})",
           "!todo 2 \"b\" reuses step_id \"x\", already claimed by todo 1; give a new item its own "
           "id"},
          {"not json", "{", "!invalid args: "},
      });
}

TEST(TodoWriteTest, ContinuityWithTheCurrentList) {
  RunCases(
      WithCurrentList(kCurrent),
      {
          {"cleared", R"({"todos":[]})",
           "!current todo cannot be cleared while the plan is active; get host approval to replace "
           "the plan"},
          {"current item renamed, step id kept",
           R"({"todos":[{"content":"Write the parser","status":"completed","step_id":"s1"},{"content":"Run the parser suite","status":"in_progress","step_id":"s2"},{"content":"Document the parser","status":"pending","step_id":"s3"}]})",
           "Todos updated: 3 total — 1 completed, 1 in progress, 1 pending."},
          {"current item renamed, step id dropped",
           R"({"todos":[{"content":"Write the parser","status":"completed","step_id":"s1"},{"content":"Benchmark","status":"in_progress"},{"content":"Document the parser","status":"pending","step_id":"s3"}]})",
           "!current todo 2 \"Test the parser\" cannot be removed or replaced while it is "
           "in_progress; mark it completed or get host approval to replace the plan"},
          {"current item back to pending",
           R"({"todos":[{"content":"Write the parser","status":"completed","step_id":"s1"},{"content":"Document the parser","status":"in_progress","step_id":"s3"},{"content":"Test the parser","status":"pending","step_id":"s2"}]})",
           "!current todo 2 \"Test the parser\" cannot move back to pending; keep it in_progress, "
           "mark it completed, or get host approval to replace the plan"},
          {"current item completed in place",
           R"({"todos":[{"content":"Write the parser","status":"completed","step_id":"s1"},{"content":"Test the parser","status":"completed","step_id":"s2"},{"content":"Document the parser","status":"in_progress","step_id":"s3"}]})",
           "Todos updated: 3 total — 2 completed, 1 in progress, 0 pending."},
          {"step id dropped by a matching item",
           R"({"todos":[{"content":"Write the parser","status":"completed","step_id":"s1"},{"content":"Test the parser","status":"in_progress","step_id":"s2"},{"content":"Document the parser","status":"pending"}]})",
           "!todo 3 \"Document the parser\" dropped its step_id \"s3\"; re-send it with step_id "
           "\"s3\" so its completion stays attached across retitles and reordering"},
          {"completed item inserted ahead",
           R"({"todos":[{"content":"Write the parser","status":"completed","step_id":"s1"},{"content":"Sneak in","status":"completed","step_id":"s9"},{"content":"Test the parser","status":"in_progress","step_id":"s2"},{"content":"Document the parser","status":"pending","step_id":"s3"}]})",
           "!completed todo 2 \"Sneak in\" cannot be inserted, duplicated, or reordered; preserve "
           "the "
           "completed prefix"},
      });
}

TEST(TodoWriteTest, AuthorisedReplacementStillKeepsCompletedHistory) {
  base::Context ctx = WithPlanReplacementAuthorization(WithCurrentList(kCurrent));
  RunCases(
      ctx,
      {
          {"current item dropped",
           R"({"todos":[{"content":"Write the parser","status":"completed","step_id":"s1"},{"content":"Ship it","status":"in_progress","step_id":"s7"}]})",
           "Todos updated: 2 total — 1 completed, 1 in progress, 0 pending."},
          {"completed item moved",
           R"({"todos":[{"content":"Ship it","status":"in_progress","step_id":"s7"},{"content":"Write the parser","status":"pending","step_id":"s1"}]})",
           "!completed task history cannot be removed, changed, or reordered while the plan is "
           "active; preserve every completed item at its original position"},
          {"empty list with unfinished baseline", R"({"todos":[]})",
           "!completed task history cannot be removed, changed, or reordered while the plan is "
           "active; preserve every completed item at its original position"},
      });
  const std::vector<TodoItem> done = {{"Write the parser", "completed", "", 0, "s1"}};
  RunCases(WithPlanReplacementAuthorization(WithCurrentList(done)),
           {{"empty list over a finished plan", R"({"todos":[]})",
             "Todos updated: 0 total — 0 completed, 0 in progress, 0 pending."}});
  RunCases(WithCurrentList(done),
           {{"empty list over a finished plan, not authorised", R"({"todos":[]})",
             "!current todo cannot be cleared while the plan is active; get host approval to "
             "replace the plan"}});
}

TEST(TodoWriteTest, HostListIsTheBaselineUntilTheTurnHasOne) {
  base::Context ctx = evidence::WithTodoState(base::Background(), kCurrent);
  RunCases(ctx, {{"host list protects the current item",
                  R"({"todos":[{"content":"Other","status":"in_progress"}]})",
                  "!current todo 2 \"Test the parser\" cannot be removed or replaced while it is "
                  "in_progress; mark it completed or get host approval to replace the plan"}});
}

}  // namespace
}  // namespace quillmar::tool::builtin
