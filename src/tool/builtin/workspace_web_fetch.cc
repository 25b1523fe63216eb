#include "tool/builtin/workspace_web_fetch.h"

#include <memory>

namespace quillmar::tool::builtin {

ToolPtr WorkspaceWebFetch::ForWorkspace(const WorkspaceFrame& /*frame*/,
                                        const Workspace& ws) const {
  web::WebFetchOptions options = Options();
  options.Proxy = ws.Proxy;
  return std::make_shared<web::WebFetch>(std::move(options));
}

}  // namespace quillmar::tool::builtin
