// A fake model vendor for tests: a loopback HTTP server that answers with
// scripted replies for the chat-completions, Messages and Responses
// protocols (JSON and server-sent events), can inject statuses, Retry-After,
// stalls, torn streams and connection resets, and records every request.
// Tests of the model clients start one per test; quillmar-fakevendor runs one
// by hand.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/result.h"

namespace quillmar::provider::fakevendor {

// One step of a scripted reply body.
struct Part {
  enum class Kind {
    kData,   // send these bytes (one chunk of a chunked body)
    kStall,  // send nothing for a while (ends early when the server closes)
    kTear,   // close the connection cleanly in the middle of the body
    kReset,  // abort the connection (TCP reset)
  };
  Kind Kind = Kind::kData;
  std::string Data;
  base::Duration Stall{};
};

// A scripted reply.
struct Response {
  int Status = 200;
  std::vector<std::pair<std::string, std::string>> Headers;
  std::vector<Part> Parts;
  // Chunked transfer encoding; otherwise Content-Length of all data parts.
  bool Chunked = false;

  // A JSON body ("application/json").
  static Response Json(int status, std::string body);
  // A server-sent-event stream: each event text is one chunk.
  static Response Sse(const std::vector<std::string>& events);
  // Builders that add to this reply.
  Response& Header(std::string name, std::string value);
  Response& Data(std::string bytes);
  Response& Stall(base::Duration duration);
  Response& Tear();
  Response& Reset();
};

// One request as the server received it.
struct RecordedRequest {
  std::string Method;
  std::string Target;  // path and query
  std::string Path;    // without the query
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string Body;

  // First value of the header (case-insensitive); "" when absent.
  std::string Header(std::string_view name) const;
  // The body as JSON; discarded value when it is not JSON.
  nlohmann::json Json() const;
};

using Handler = std::function<Response(const RecordedRequest&)>;

class Server {
 public:
  // Listens on 127.0.0.1 at port (0 for an ephemeral one).
  [[nodiscard]] static base::Result<std::unique_ptr<Server>> Start(uint16_t port = 0);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  uint16_t Port() const;
  // "http://127.0.0.1:<port>"
  std::string BaseUrl() const;

  // Queues a reply for requests to path (first in, first out), and frees
  // the replies served since the last call (the serving thread leaves that
  // to the caller, so that a benchmark's streams do not pay for it).
  void Enqueue(std::string path, Response response);
  // Answers requests whose path has no queued reply; by default the
  // protocol's own answer (DefaultAnswer).
  void SetFallback(Handler handler);

  // Every request so far, in arrival order.
  std::vector<RecordedRequest> Requests() const;
  size_t RequestCount() const;
  // Waits (really) until n requests have arrived; false on timeout.
  bool WaitForRequests(size_t n, base::Duration timeout) const;
  // Connections accepted so far.
  size_t ConnectionCount() const;

  // Stops listening, ends stalls and closes every connection. Idempotent.
  void Close();

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The answer of a well-behaved vendor for the request's protocol (by path:
// ".../chat/completions", ".../messages", ".../responses", ".../models"),
// streamed when the body asks for "stream": true; 404 for other paths.
Response DefaultAnswer(const RecordedRequest& request);

}  // namespace quillmar::provider::fakevendor
