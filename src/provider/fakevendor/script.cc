#include "provider/fakevendor/script.h"

#include <nlohmann/json.hpp>

namespace quillmar::provider::fakevendor {

base::Result<std::vector<ScriptedReply>> ParseScript(std::string_view text) {
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_array()) return base::Failf("script: want a JSON array of replies");
  std::vector<ScriptedReply> out;
  for (size_t i = 0; i < doc.size(); ++i) {
    const nlohmann::json& entry = doc[i];
    auto fail = [&](std::string_view what) {
      return base::Failf("script: reply {}: {}", i + 1, what);
    };
    if (!entry.is_object()) return fail("want an object");
    ScriptedReply reply;
    if (!entry.contains("path") || !entry["path"].is_string()) return fail("\"path\" is required");
    reply.Path = entry["path"].get<std::string>();
    if (entry.contains("events")) {
      if (!entry["events"].is_array()) return fail("\"events\" must be a list of strings");
      std::vector<std::string> events;
      for (const auto& event : entry["events"]) {
        if (!event.is_string()) return fail("\"events\" must be a list of strings");
        events.push_back(event.get<std::string>());
      }
      reply.Response = Response::Sse(events);
    } else {
      std::string body;
      if (entry.contains("body")) {
        if (!entry["body"].is_string()) return fail("\"body\" must be a string");
        body = entry["body"].get<std::string>();
      }
      reply.Response = Response::Json(200, std::move(body));
    }
    if (entry.contains("status")) {
      if (!entry["status"].is_number_integer()) return fail("\"status\" must be an integer");
      int status = entry["status"].get<int>();
      if (status < 100 || status > 999) return fail("\"status\" out of range");
      reply.Response.Status = status;
    }
    if (entry.contains("headers")) {
      if (!entry["headers"].is_object()) return fail("\"headers\" must be an object of strings");
      for (const auto& [name, value] : entry["headers"].items()) {
        if (!value.is_string()) return fail("\"headers\" must be an object of strings");
        std::string v = value.get<std::string>();
        if (name.find_first_of("\r\n:") != std::string::npos ||
            v.find_first_of("\r\n") != std::string::npos) {
          return fail("header names and values must not hold line breaks");
        }
        reply.Response.Header(name, std::move(v));
      }
    }
    if (entry.contains("parts")) {
      if (!entry["parts"].is_array()) return fail("\"parts\" must be a list");
      for (const auto& part : entry["parts"]) {
        if (!part.is_object()) return fail("each part must be an object");
        if (part.contains("data") && part["data"].is_string()) {
          reply.Response.Data(part["data"].get<std::string>());
        } else if (part.contains("stall_ms") && part["stall_ms"].is_number_unsigned()) {
          reply.Response.Stall(std::chrono::milliseconds(part["stall_ms"].get<uint64_t>()));
        } else if (part.value("tear", false)) {
          reply.Response.Tear();
        } else if (part.value("reset", false)) {
          reply.Response.Reset();
        } else {
          return fail("a part is one of data, stall_ms, tear or reset");
        }
      }
      // Pieces sent one by one only read as pieces when chunked.
      reply.Response.Chunked = true;
    }
    out.push_back(std::move(reply));
  }
  return out;
}

}  // namespace quillmar::provider::fakevendor
