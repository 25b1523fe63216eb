// Scripted replies read from a JSON file, for running the fake vendor by
// hand. The file holds an array of replies, served in order per path:
//   [{"path": "/v1/chat/completions", "status": 429,
//     "headers": {"Retry-After": "2"}, "body": "{...}"},
//    {"path": "/v1/chat/completions", "events": ["data: {...}\n\n", "data: [DONE]\n\n"],
//     "parts": [{"stall_ms": 500}, {"tear": true}]}]
// "body" is sent whole; "events" as a server-sent-event stream; "parts"
// (data, stall_ms, tear, reset) follow them.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "provider/fakevendor/server.h"

namespace quillmar::provider::fakevendor {

struct ScriptedReply {
  std::string Path;
  Response Response;
};

[[nodiscard]] base::Result<std::vector<ScriptedReply>> ParseScript(std::string_view json);

}  // namespace quillmar::provider::fakevendor
