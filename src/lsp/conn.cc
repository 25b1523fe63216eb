#include "lsp/conn.h"

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/json_raw.h"
#include "base/thread_set.h"
#include "base/uncaught_exception.h"
#include "lsp/rpc_error.h"

namespace quillmar::lsp {

base::Result<std::string> EncodeMessage(const OutMessage& message) {
  // The stream is no HTML page: "<" and "&" in a document's text go as they are.
  base::JsonWriter writer({.EscapeHtml = false});
  writer.BeginObject().Field("jsonrpc", "2.0");
  if (message.Id) writer.Field("id", *message.Id);
  if (!message.Method.empty()) writer.Field("method", message.Method);
  // Empty raw text is written as null.
  if (message.Params) writer.RawField("params", *message.Params);
  if (message.Result) writer.RawField("result", *message.Result);
  writer.EndObject();
  return writer.Finish();
}

Conn::Conn(WriteFn write, ReadFn read, NotifyHandler on_notify, RequestHandler on_request)
    : write_(std::move(write)),
      on_notify_(std::move(on_notify)),
      on_request_(std::move(on_request)) {
  std::tie(closed_, close_) = base::WithCancel(base::Background());
  reader_ =
      base::Task::Start([this, read = std::move(read)]() mutable { ReadLoop(std::move(read)); });
}

Conn::~Conn() {
  reader_.Join();
  close_();
}

base::Error Conn::Err() const {
  base::MutexLock lock(mu_);
  return err_;
}

void Conn::Fail(base::Error err) {
  {
    base::MutexLock lock(mu_);
    if (err_) return;
    err_ = std::move(err);
  }
  close_();
}

base::Result<void> Conn::WriteMessage(const OutMessage& message) {
  base::Result<std::string> body = EncodeMessage(message);
  if (!body) return base::Fail(base::Wrap(body.error(), "encode message"));
  std::string frame = EncodeFrame(*body);
  base::MutexLock lock(write_mu_);
  return write_(frame);
}

base::Result<std::string> Conn::Call(const base::Context& ctx, std::string_view method,
                                     std::optional<std::string> params) {
  int64_t id = 0;
  base::Channel<Response> reply(1);
  {
    base::MutexLock lock(mu_);
    id = ++next_id_;
    pending_.emplace(id, reply);
  }
  struct Unregister {
    Conn* Owner;
    int64_t Id;
    ~Unregister() {
      base::MutexLock lock(Owner->mu_);
      Owner->pending_.erase(Id);
    }
  } unregister{this, id};

  OutMessage request{.Id = id, .Method = std::string(method), .Params = std::move(params)};
  if (auto written = WriteMessage(request); !written) return base::Fail(written.error());

  std::optional<Response> response;
  size_t fired =
      base::Select({base::OnRecv(reply, response), base::OnDone(closed_), base::OnDone(ctx)});
  switch (fired) {
    case 0:
      if (response && response->Failure) return base::Fail(response->Failure);
      if (response) return std::move(response->Result);
      return base::Fail(Err());
    case 1:
      return base::Fail(Err());
    default:
      return base::Fail(ctx.Err());
  }
}

void Conn::ReadLoop(ReadFn read) {
  FrameInput input(std::move(read));
  while (true) {
    auto body = ReadFrame(input);
    if (!body) {
      Fail(body.error());
      return;
    }
    // Whatever a message or a handler throws ends this task, and with it
    // every answer the connection could still deliver: fail it, so that
    // waiting and later calls return at once instead of at their deadline.
    try {
      Dispatch(*body);
    } catch (...) {
      Fail(base::Wrap(base::detail::ErrorFromCurrentException(), "handle message"));
      return;
    }
  }
}

void Conn::Dispatch(std::string_view body) {
  nlohmann::json message = nlohmann::json::parse(body, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return;

  std::optional<int64_t> id;
  if (auto it = message.find("id"); it != message.end() && !it->is_null()) {
    if (!it->is_number_integer()) return;
    id = it->get<int64_t>();
  }
  std::string method;
  if (auto it = message.find("method"); it != message.end()) {
    if (!it->is_string()) return;
    method = it->get<std::string>();
  }
  // Params and results are handed on as the server wrote them.
  std::string params(base::RawMember(body, "params").value_or(""));

  if (!method.empty()) {
    if (id) {
      if (on_request_) on_request_(*id, method, params);
    } else if (on_notify_) {
      on_notify_(method, params);
    }
    return;
  }
  if (!id) return;

  Response response;
  if (auto it = message.find("error"); it != message.end() && !it->is_null()) {
    if (!it->is_object()) return;
    int64_t code = 0;
    std::string text;
    if (auto c = it->find("code"); c != it->end()) {
      if (!c->is_number_integer()) return;
      code = c->get<int64_t>();
    }
    if (auto m = it->find("message"); m != it->end()) {
      if (!m->is_string()) return;
      text = m->get<std::string>();
    }
    response.Failure = base::Make<RpcError>(code, std::move(text));
  }
  if (auto result = base::RawMember(body, "result")) response.Result = *result;

  std::optional<base::Channel<Response>> waiter;
  {
    base::MutexLock lock(mu_);
    if (auto it = pending_.find(*id); it != pending_.end()) waiter = it->second;
  }
  // The slot holds one message and each id is answered once, so this never
  // waits; a duplicate answer finds the slot full and is dropped.
  if (waiter) waiter->TrySend(std::move(response));
}

}  // namespace quillmar::lsp
