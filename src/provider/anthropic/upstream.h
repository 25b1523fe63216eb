// Rules of neighbouring provider packages that this client follows (vendor
// hosts, image references, transcript preparation, tool-schema errors, the
// OpenCode Go plan, stream lines). They are reached through this one file
// so that each call site switches to the owning package in one place; until
// a package provides its rule, the stand-in here is the smallest behaviour
// that keeps requests correct.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "provider/http_client.h"
#include "provider/message.h"
#include "provider/message_list.h"
#include "provider/provider.h"
#include "provider/request.h"

namespace quillmar::provider::anthropic::upstream {

// ---- vendor hosts ----
bool IsDeepSeekHost(std::string_view url);
bool IsMiMoEndpoint(std::string_view url);
// Image input on DeepSeek endpoints is limited to the official vision model.
bool DeepSeekImageInputAllowed(bool known_deepseek, std::string_view endpoint_url,
                               std::string_view model, bool catalog_facts, bool declared_vision);

// ---- image references ----
enum class ImageRefKind { None = 0, DataURL = 1, HTTPURL = 2, FileID = 3 };
struct DataURL {
  std::string media_type;
  std::string payload;
};
std::optional<DataURL> ParseImageDataURL(std::string_view text);
ImageRefKind ClassifyImage(std::string_view text);

// ---- transcript preparation ----
// The messages as this provider can replay them (reasoning it cannot take
// converted or stripped), then normalised for sending (local-only messages
// dropped, tool results paired with their calls). Holds the intermediate
// list, so it is neither copied nor moved; messages must outlive it.
class PreparedMessages {
 public:
  PreparedMessages(const Provider& provider, const std::vector<Message>& messages);
  PreparedMessages(const PreparedMessages&) = delete;
  PreparedMessages& operator=(const PreparedMessages&) = delete;
  const std::vector<Message>& get() const { return normalized_->get(); }

 private:
  MessageList projected_;
  std::optional<MessageList> normalized_;
};

// ---- tool schemas ----
std::string NormalizeLegacyTupleItems(std::string_view schema);
base::Error AnnotateToolSchemaError(const base::Error& err, const std::vector<ToolSchema>& tools);

// ---- OpenCode Go plan ----
struct OpenCodeGoLimits {
  int64_t context_window = 0;
  int64_t max_output = 0;
};
std::optional<OpenCodeGoLimits> LookupOfficialOpenCodeGo(std::string_view kind,
                                                         std::string_view base_url,
                                                         std::string_view model);
void ApplyOpenCodeGoHeaders(const base::Context& ctx, HttpRequest& request,
                            std::string_view base_url, const HttpHeaders& identity);

}  // namespace quillmar::provider::anthropic::upstream
