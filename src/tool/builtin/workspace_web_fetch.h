// "web_fetch" as the workspace tool set makes it: the web tool built for each
// session with the proxy settings of that session's configuration.
#pragma once

#include "tool/builtin/tool_set.h"
#include "tool/builtin/web/web_fetch.h"

namespace quillmar::tool::builtin {

class WorkspaceWebFetch : public web::WebFetch, public WorkspaceBound {
 public:
  using web::WebFetch::WebFetch;
  ToolPtr ForWorkspace(const WorkspaceFrame& frame, const Workspace& ws) const override;
};

}  // namespace quillmar::tool::builtin
