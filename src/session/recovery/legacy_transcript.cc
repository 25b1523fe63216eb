// Earlier transcripts and event logs: see legacy_transcript.h.
#include "session/recovery/legacy_transcript.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <utility>

#include "base/json.h"
#include "fileutil/atomic_write.h"

namespace quillmar::session::recovery {
namespace {

constexpr std::string_view kMessageFormatPrefix = R"({"role":)";
constexpr size_t kFormatProbeBytes = 64;

base::Result<std::string> ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Fail(base::OsErrorFrom("open", path));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return base::Fail(base::OsErrorFrom("read", path, EIO));
  return text;
}

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The length of the value starting at text[0], or 0 when it is cut short.
size_t ValueLength(std::string_view text) {
  const char first = text.front();
  if (first == '{' || first == '[' || first == '"') {
    int depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (in_string) {
        if (c == '\\') {
          ++i;
        } else if (c == '"') {
          in_string = false;
          if (depth == 0) return i + 1;
        }
      } else if (c == '"') {
        in_string = true;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (--depth == 0) return i + 1;
      }
    }
    return 0;
  }
  size_t end = 0;
  while (end < text.size() && !IsJsonSpace(text[end]) && text[end] != '{' && text[end] != '[' &&
         text[end] != '"') {
    ++end;
  }
  return end;
}

// A tool call in the earlier nested shape.
bool IsNestedToolCall(const nlohmann::json& call) {
  return call.is_object() && call.contains("function") && call["function"].is_object();
}

std::string TextOf(const nlohmann::json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

}  // namespace

bool IsLegacyMessageFormat(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string head(kFormatProbeBytes, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<size_t>(in.gcount()));
  size_t start = 0;
  while (start < head.size() && IsJsonSpace(head[start])) ++start;
  return std::string_view(head).substr(start).starts_with(kMessageFormatPrefix);
}

std::vector<std::string_view> SplitJsonValues(std::string_view text) {
  std::vector<std::string_view> values;
  size_t at = 0;
  while (true) {
    while (at < text.size() && IsJsonSpace(text[at])) ++at;
    if (at >= text.size()) break;
    const size_t length = ValueLength(text.substr(at));
    if (length == 0) break;
    const std::string_view value = text.substr(at, length);
    if (!base::ParseJson(value)) break;
    values.push_back(value);
    at += length;
  }
  return values;
}

base::Result<std::string> TransformLegacyTranscriptValue(std::string_view value) {
  base::Result<nlohmann::json> parsed = base::ParseJson(value);
  if (parsed && parsed->is_object() && (*parsed)["role"] == "assistant") {
    const nlohmann::json& calls = (*parsed)["tool_calls"];
    if (calls.is_array() && !calls.empty() &&
        std::all_of(calls.begin(), calls.end(), IsNestedToolCall)) {
      nlohmann::json flat = nlohmann::json::array();
      for (const nlohmann::json& call : calls) {
        const nlohmann::json& function = call["function"];
        nlohmann::json out = nlohmann::json::object();
        out["id"] = TextOf(call, "id");
        out["name"] = TextOf(function, "name");
        out["arguments"] = TextOf(function, "arguments");
        if (std::string signature = TextOf(function, "thought_signature"); !signature.empty()) {
          out["thought_signature"] = std::move(signature);
        }
        flat.push_back(std::move(out));
      }
      nlohmann::json message = std::move(parsed).value();
      if (message.contains("tool_calls")) message.erase("tool_calls");
      message["tool_calls"] = std::move(flat);
      return base::EncodeJson(message);  // an object keeps its keys sorted
    }
  }
  return base::CompactJson(value);
}

base::Result<void> TransformAndCopyLegacyTranscript(const std::string& source,
                                                    const std::string& target,
                                                    fileutil::FileOps& ops) {
  base::Result<std::string> text = ReadWhole(source);
  if (!text) return base::Fail(std::move(text).error());
  const std::string dir = std::filesystem::path(target).parent_path();
  if (base::Result<void> made = fileutil::MkdirAll(ops, dir, 0700, true); !made) return made;
  std::string out;
  for (std::string_view value : SplitJsonValues(*text)) {
    base::Result<std::string> line = TransformLegacyTranscriptValue(value);
    if (!line) return base::Fail(std::move(line).error());
    out += *line;
    out += '\n';
  }
  // The whole copy appears at once and never over an existing file, so two
  // importers racing for one target never both win and nothing already
  // there is replaced.
  if (base::Result<void> created = fileutil::AtomicCreateFile(ops, target, out, 0600); !created) {
    return created;
  }
  return fileutil::SyncDir(ops, dir);
}

base::Result<std::vector<Message>> ReconstructLegacySession(const std::string& event_log) {
  base::Result<std::string> text = ReadWhole(event_log);
  if (!text) return base::Fail(std::move(text).error());
  std::vector<Message> messages;
  std::map<std::string, std::string> tool_names;  // call id -> tool name
  for (std::string_view value : SplitJsonValues(*text)) {
    base::Result<nlohmann::json> record = base::ParseJson(value);
    if (!record || !record->is_object()) continue;
    const std::string type = TextOf(*record, "type");
    if (type == "user.message") {
      std::string content = TextOf(*record, "text");
      if (!content.empty())
        messages.push_back(Message{.Role = "user", .Content = std::move(content)});
    } else if (type == "model.final") {
      Message answer{.Role = "assistant",
                     .Content = TextOf(*record, "content"),
                     .ReasoningContent = TextOf(*record, "reasoningContent")};
      const nlohmann::json& calls = (*record)["toolCalls"];
      if (calls.is_array()) {
        for (const nlohmann::json& call : calls) {
          if (!call.is_object()) continue;
          const nlohmann::json function = call.contains("function") && call["function"].is_object()
                                              ? call["function"]
                                              : nlohmann::json::object();
          transcript::ToolCall flat{.Id = TextOf(call, "id"),
                                    .Name = TextOf(function, "name"),
                                    .Arguments = TextOf(function, "arguments"),
                                    .ThoughtSignature = TextOf(function, "thought_signature")};
          tool_names[flat.Id] = flat.Name;
          answer.ToolCalls.push_back(std::move(flat));
        }
      }
      messages.push_back(std::move(answer));
    } else if (type == "tool.result") {
      std::string call_id = TextOf(*record, "callId");
      auto name = tool_names.find(call_id);
      messages.push_back(Message{.Role = "tool",
                                 .Content = TextOf(*record, "output"),
                                 .ToolCallId = call_id,
                                 .Name = name == tool_names.end() ? "" : name->second});
    }
  }
  return messages;
}

}  // namespace quillmar::session::recovery
