// The JSON-RPC 2.0 connection between the language-server client and one
// server process, over the process's standard input and output in
// Content-Length frames. It numbers requests, matches responses to their
// waiting callers, hands the server's notifications and requests to the
// client's handlers, and fails every waiting and later call once its input
// ends or breaks.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/channel.h"
#include "base/context.h"
#include "base/error.h"
#include "base/mutex.h"
#include "base/result.h"
#include "base/task.h"
#include "base/thread_annotations.h"
#include "lsp/frame.h"

namespace quillmar::lsp {

// Writes all of data to the server's input.
using WriteFn = std::function<base::Result<void>(std::string_view data)>;
// A notification from the server: its method and the raw JSON of "params"
// (empty when absent).
using NotifyHandler = std::function<void(std::string_view method, std::string_view params)>;
// A request from the server: its id, method and raw "params".
using RequestHandler =
    std::function<void(int64_t id, std::string_view method, std::string_view params)>;

// One message the client writes. Members are written in this order and
// omitted when absent; a reply to the server always carries "result".
struct OutMessage {
  std::optional<int64_t> Id;
  std::string Method;
  std::optional<std::string> Params;  // raw JSON
  std::optional<std::string> Result;  // raw JSON; replies only
};

// The JSON text of a message, members in the order above; fails when Params
// or Result is not one JSON value.
base::Result<std::string> EncodeMessage(const OutMessage& message);

class Conn {
 public:
  // Starts the reader task on read. The handlers run on that task, one
  // message at a time in order of arrival; they may write (a reply) but must
  // not destroy the connection. A handler that throws fails the connection,
  // as a broken input does, so that no caller waits for a reader that is gone.
  Conn(WriteFn write, ReadFn read, NotifyHandler on_notify, RequestHandler on_request);
  // Joins the reader task: the owner ends the input first (closes the pipe
  // or stops the process), or this waits for the server to hang up.
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Sends one request and waits for its result (raw JSON: empty when the
  // response has no "result", "null" when it is null). A response with
  // "error" gives an RpcError; a failed connection gives its recorded error;
  // an ended context its error (a late response is then dropped).
  base::Result<std::string> Call(const base::Context& ctx, std::string_view method,
                                 std::optional<std::string> params);
  // Encodes and writes one whole message; concurrent writers never
  // interleave.
  base::Result<void> WriteMessage(const OutMessage& message);
  // The error that failed the connection, or none while it is open.
  base::Error Err() const;

 private:
  struct Response {
    std::string Result;
    base::Error Failure;  // an RpcError when the response carries "error"
  };

  void ReadLoop(ReadFn read);
  void Dispatch(std::string_view body);
  void Fail(base::Error err);

  WriteFn write_;
  NotifyHandler on_notify_;
  RequestHandler on_request_;

  // Held while one whole message is written, so that concurrent messages
  // never interleave on the stream.
  base::Mutex write_mu_;

  mutable base::Mutex mu_;
  int64_t next_id_ GUARDED_BY(mu_) = 0;
  std::map<int64_t, base::Channel<Response>> pending_ GUARDED_BY(mu_);
  base::Error err_ GUARDED_BY(mu_);

  // Ends when the connection fails; err_ is set before.
  base::Context closed_;
  base::CancelFunc close_;
  base::Task reader_;
};

}  // namespace quillmar::lsp
