// A workspace on disk for the tests of the file-editing tools: a temporary
// root (by its real path), files put into it, and a tool bound to it the
// way a session binds its tools.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/path.h"
#include "testing/temp_dir.h"
#include "tool/builtin/workspace_frame.h"
#include "tool/tool.h"

namespace quillmar::tool::builtin::testutil {

struct WriterWorkspace {
  testing::TempDir Tmp;
  std::string Root;

  WriterWorkspace() {
    auto real = base::EvalSymlinks(Tmp.Path().string());
    Root = real ? *real : Tmp.Path().string();
  }
  // Writes bytes to Root/name; the file's path.
  std::string Put(const std::string& name, std::string_view bytes) const {
    return Tmp.WriteFile(name, bytes);
  }
  std::string Path(const std::string& name) const { return Root + "/" + name; }
  // The tool of type T serving a session whose working directory and only
  // write root is Root (ws holds any other settings).
  template <class T>
  std::shared_ptr<const T> Bind(Workspace ws = {}) const {
    ws.WorkDir = Root;
    auto frame = WorkspaceFrame::New(ws);
    EXPECT_TRUE(frame) << frame.error().Message();
    return std::make_shared<const T>(*frame);
  }
};

// The JSON text of an argument object.
inline std::string Args(const nlohmann::json& members) { return members.dump(); }

// text with every "{p}" replaced by path.
inline std::string WithPath(std::string text, std::string_view path) {
  for (size_t at = text.find("{p}"); at != std::string::npos; at = text.find("{p}", at)) {
    text.replace(at, 3, path);
    at += path.size();
  }
  return text;
}

}  // namespace quillmar::tool::builtin::testutil
