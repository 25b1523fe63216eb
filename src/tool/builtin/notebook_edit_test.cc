#include "tool/builtin/notebook_edit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "tool/builtin/writer_test_util.h"

namespace quillmar::tool::builtin {
namespace {

using nlohmann::json;
using testutil::Args;
using testutil::WithPath;
using testutil::WriterWorkspace;

const std::string kNotebook = R"({
  "nbformat_minor": 5,
  "cells": [
    {"source": ["# Title <b> & co\n"], "id": "intro", "cell_type": "markdown", "metadata": {}},
    {"cell_type": "code", "execution_count": 3, "id": "calc",
     "metadata": {"tags": ["x"], "b": 1, "a": 2},
     "outputs": [{"output_type": "stream", "text": ["1\n"]}], "source": ["x = 1\n", "x"]}
  ],
  "metadata": {"kernelspec": {"name": "python3"}, "z": 1.50},
  "nbformat": 4
}
)";

// The whole file as written back: members of the notebook and of each cell
// in byte order, kept values in their own member order and exact numbers,
// one space of indentation per level, "<", ">" and "&" escaped (in kept
// values too), a final line feed.
TEST(NotebookEditTool, WritesTheNotebookBackKeepingWhatItDidNotEdit) {
  WriterWorkspace ws;
  auto tool = ws.Bind<NotebookEditTool>();
  std::string path = ws.Put("n.ipynb", kNotebook);
  auto got = tool->Execute(
      base::Background(),
      Args({{"path", "n.ipynb"}, {"cell_number", 1}, {"new_source", "y = 2\nprint(y < 3)\n"}}));
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, "replaced cell source in " + path + " (cell 1; 2 cells total)");
  EXPECT_EQ(testing::ReadFile(path), R"({
 "cells": [
  {
   "cell_type": "markdown",
   "id": "intro",
   "metadata": {},
   "source": [
    "# Title \u003cb\u003e \u0026 co\n"
   ]
  },
  {
   "cell_type": "code",
   "execution_count": null,
   "id": "calc",
   "metadata": {
    "tags": [
     "x"
    ],
    "b": 1,
    "a": 2
   },
   "outputs": [],
   "source": [
    "y = 2\n",
    "print(y \u003c 3)\n"
   ]
  }
 ],
 "metadata": {
  "kernelspec": {
   "name": "python3"
  },
  "z": 1.50
 },
 "nbformat": 4,
 "nbformat_minor": 5
}
)");
}

// What each edit does to the cells, and the exact refusals.
TEST(NotebookEditTool, EditsOneCell) {
  struct Case {
    std::string Name;
    json Args;         // the path is added
    std::string Want;  // result or error text; "{p}" is the path
    json Cells;        // the cells after a successful edit
  };
  const json intro = {{"cell_type", "markdown"},
                      {"id", "intro"},
                      {"metadata", json::object()},
                      {"source", {"# Title <b> & co\n"}}};
  const json calc = {{"cell_type", "code"},
                     {"execution_count", 3},
                     {"id", "calc"},
                     {"metadata", {{"tags", {"x"}}, {"b", 1}, {"a", 2}}},
                     {"outputs", {{{"output_type", "stream"}, {"text", {"1\n"}}}}},
                     {"source", {"x = 1\n", "x"}}};
  const json new_markdown = {
      {"cell_type", "markdown"}, {"metadata", json::object()}, {"source", {"a\n", "b"}}};
  const json new_code = {{"cell_type", "code"},
                         {"execution_count", nullptr},
                         {"metadata", json::object()},
                         {"outputs", json::array()},
                         {"source", json::array()}};
  json retyped = intro;
  retyped["cell_type"] = "code";
  retyped["source"] = {"print(1)"};
  retyped["outputs"] = json::array();
  retyped["execution_count"] = nullptr;
  json renamed = intro;
  renamed["source"] = {"## Sub\n"};
  const std::vector<Case> cases = {
      {"insert without a number prepends",
       {{"edit_mode", "insert"}, {"cell_type", "markdown"}, {"new_source", "a\nb"}},
       "inserted markdown cell in {p} (cell 0; 3 cells total)",
       json::array({new_markdown, intro, calc})},
      {"insert after the last cell appends",
       {{"edit_mode", "insert"}, {"cell_type", "code"}, {"cell_number", 1}},
       "inserted code cell in {p} (cell 2; 3 cells total)",
       json::array({intro, calc, new_code})},
      {"insert at the cell count",
       {{"edit_mode", "insert"}, {"cell_type", "code"}, {"cell_number", 2}},
       "cell_number 2 out of range for insert (notebook has 2 cells; use -1 to prepend)"},
      {"insert without a type", {{"edit_mode", "insert"}}, "cell_type is required for insert"},
      {"replace without a target",
       {{"new_source", "x"}},
       "cell_number or cell_id is required for replace (notebook has 2 cells; pass the 0-based "
       "cell_number)"},
      {"delete by id, which wins over the number",
       {{"edit_mode", "delete"}, {"cell_id", "calc"}, {"cell_number", 0}},
       "deleted cell in {p} (cell 1; 1 cells total)",
       json::array({intro})},
      {"unknown id",
       {{"edit_mode", "delete"}, {"cell_id", "no\"pe"}},
       "no cell with id \"no\\\"pe\""},
      {"number out of range",
       {{"cell_number", 5}, {"new_source", "x"}},
       "cell_number 5 out of range (notebook has 2 cells)"},
      {"negative number",
       {{"cell_number", -1}, {"new_source", "x"}},
       "cell_number -1 out of range (notebook has 2 cells)"},
      {"\"content\" stands in for new_source; markdown gets no outputs",
       {{"cell_number", 0}, {"content", "## Sub\n"}},
       "replaced cell source in {p} (cell 0; 2 cells total)",
       json::array({renamed, calc})},
      {"retyping markdown to code adds empty outputs",
       {{"cell_id", "intro"}, {"cell_type", "code"}, {"new_source", "print(1)"}},
       "replaced cell source in {p} (cell 0; 2 cells total)",
       json::array({retyped, calc})},
      {"an unknown mode",
       {{"edit_mode", "append"}},
       "edit_mode must be replace, insert, or delete (got \"append\")"},
      {"no path", {{"path", ""}}, "path is required"},
  };
  WriterWorkspace ws;
  auto tool = ws.Bind<NotebookEditTool>();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string path = ws.Put("n.ipynb", kNotebook);
    json args = c.Args;
    if (!args.contains("path")) args["path"] = path;
    auto got = tool->Execute(base::Background(), Args(args));
    EXPECT_EQ(got ? *got : got.error().Message(), WithPath(c.Want, path));
    auto written = base::ParseJson(testing::ReadFile(path));
    ASSERT_TRUE(written);
    if (!got) {
      EXPECT_EQ(testing::ReadFile(path), kNotebook) << "a refused call writes nothing";
      continue;
    }
    EXPECT_EQ((*written)["cells"], c.Cells);
    EXPECT_EQ((*written)["metadata"]["kernelspec"]["name"], "python3");
    EXPECT_EQ((*written)["nbformat"], 4);
  }
}

TEST(NotebookEditTool, TargetsTheOnlyCellAndSplitsSourceIntoLines) {
  struct Case {
    std::string Name;
    std::string Cells;  // the notebook's "cells" member
    json Args;
    std::string Want;
    json After;  // the cells
  };
  const std::vector<Case> cases = {
      {"one line without a newline",
       R"([{"cell_type":"code","source":[]}])",
       {{"new_source", "a"}},
       "replaced cell source in {p} (cell 0; 1 cells total)",
       json::parse(R"([{"cell_type":"code","execution_count":null,"outputs":[],"source":["a"]}])")},
      {"one line with a newline",
       R"([{"cell_type":"code","source":[]}])",
       {{"new_source", "a\n"}},
       "replaced cell source in {p} (cell 0; 1 cells total)",
       json::parse(
           R"([{"cell_type":"code","execution_count":null,"outputs":[],"source":["a\n"]}])")},
      {"an empty source", R"([{"cell_type":"code","source":["x"]}])", json::object(),
       "replaced cell source in {p} (cell 0; 1 cells total)",
       json::parse(R"([{"cell_type":"code","execution_count":null,"outputs":[],"source":[]}])")},
      {"a raw cell gets outputs",
       R"([{"cell_type":"raw","source":[]}])",
       {{"new_source", "r"}},
       "replaced cell source in {p} (cell 0; 1 cells total)",
       json::parse(R"([{"cell_type":"raw","execution_count":null,"outputs":[],"source":["r"]}])")},
      {"deleting the only cell",
       R"([{"cell_type":"code","source":[]}])",
       {{"edit_mode", "delete"}},
       "deleted cell in {p} (cell 0; 0 cells total)",
       json::array()},
      {"insert into an empty notebook",
       "[]",
       {{"edit_mode", "insert"}, {"cell_type", "markdown"}, {"cell_number", -1}},
       "inserted markdown cell in {p} (cell 0; 1 cells total)",
       json::parse(R"([{"cell_type":"markdown","metadata":{},"source":[]}])")},
      {"null cells count as none",
       "null",
       {{"edit_mode", "insert"}, {"cell_type", "markdown"}},
       "inserted markdown cell in {p} (cell 0; 1 cells total)",
       json::parse(R"([{"cell_type":"markdown","metadata":{},"source":[]}])")},
      {"replace in an empty notebook",
       "[]",
       {{"new_source", "x"}},
       "cell_number or cell_id is required for replace (notebook has 0 cells; pass the 0-based "
       "cell_number)"},
  };
  WriterWorkspace ws;
  auto tool = ws.Bind<NotebookEditTool>();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string before = R"({"cells":)" + c.Cells + R"(,"nbformat":4})";
    std::string path = ws.Put("n.ipynb", before);
    json args = c.Args;
    args["path"] = path;
    auto got = tool->Execute(base::Background(), Args(args));
    EXPECT_EQ(got ? *got : got.error().Message(), WithPath(c.Want, path));
    if (!got) {
      EXPECT_EQ(testing::ReadFile(path), before);
      continue;
    }
    auto written = base::ParseJson(testing::ReadFile(path));
    ASSERT_TRUE(written);
    EXPECT_EQ((*written)["cells"], c.After);
  }
}

TEST(NotebookEditTool, RefusesFilesThatAreNoNotebook) {
  struct Case {
    std::string Name;
    std::string Text;
    std::string Want;  // the start of the error; "{p}" is the path
  };
  const std::vector<Case> cases = {
      {"not JSON", "not json", "{p}: not valid notebook JSON: "},
      {"not an object", "[1]", "{p}: not valid notebook JSON: the text is not a JSON object"},
      {"no cells", R"({"metadata":{}})", "{p}: no \"cells\" array — not a notebook"},
      {"cells not a list", R"({"cells":3})", "{p}: cells is not an array of objects: "},
      {"a cell not an object", R"({"cells":[1]})", "{p}: cells is not an array of objects: "},
  };
  WriterWorkspace ws;
  auto tool = ws.Bind<NotebookEditTool>();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string path = ws.Put("n.ipynb", c.Text);
    auto got = tool->Execute(base::Background(), Args({{"path", path}, {"new_source", "x"}}));
    ASSERT_FALSE(got);
    std::string want = WithPath(c.Want, path);
    EXPECT_EQ(got.error().Message().substr(0, want.size()), want) << got.error().Message();
    EXPECT_EQ(testing::ReadFile(path), c.Text);
  }

  auto missing = tool->Execute(base::Background(), Args({{"path", "none.ipynb"}}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message().rfind("read " + ws.Path("none.ipynb") + ": ", 0), 0u)
      << missing.error().Message();
  EXPECT_FALSE(std::filesystem::exists(ws.Path("none.ipynb"))) << "a notebook is never created";
}

TEST(NotebookEditTool, PreviewsWithoutWritingAndKeepsTheEncoding) {
  WriterWorkspace ws;
  auto tool = ws.Bind<NotebookEditTool>();
  const std::string bom = "\xEF\xBB\xBF";
  std::string path = ws.Put("n.ipynb", bom + R"({"cells":[{"cell_type":"code","source":[]}]})");
  std::string args = Args({{"path", path}, {"new_source", "x"}});
  auto change = tool->Preview(base::Background(), args);
  ASSERT_TRUE(change) << change.error().Message();
  EXPECT_EQ(change->Kind, "modify");
  EXPECT_EQ(change->NewText,
            "{\n \"cells\": [\n  {\n   \"cell_type\": \"code\",\n   \"execution_count\": null,\n"
            "   \"outputs\": [],\n   \"source\": [\n    \"x\"\n   ]\n  }\n ]\n}\n");
  EXPECT_EQ(testing::ReadFile(path), bom + R"({"cells":[{"cell_type":"code","source":[]}]})");
  auto got = tool->Execute(base::Background(), args);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(testing::ReadFile(path), bom + change->NewText) << "the byte-order mark stays";
}

}  // namespace
}  // namespace quillmar::tool::builtin
