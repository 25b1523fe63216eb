#include "lsp/conn.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/thread_set.h"
#include "lsp/rpc_error.h"

namespace quillmar::lsp {

std::string EncodeMessage(const OutMessage& message) {
  std::string out = R"({"jsonrpc":"2.0")";
  if (message.Id) out += fmt::format(R"(,"id":{})", *message.Id);
  if (!message.Method.empty()) {
    out += R"(,"method":)";
    out += nlohmann::json(message.Method)
               .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  if (message.Params) {
    out += R"(,"params":)";
    out += message.Params->empty() ? "null" : *message.Params;
  }
  if (message.Result) {
    out += R"(,"result":)";
    out += message.Result->empty() ? "null" : *message.Result;
  }
  out += '}';
  return out;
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
  std::lock_guard lock(mu_);
  return err_;
}

void Conn::Fail(base::Error err) {
  {
    std::lock_guard lock(mu_);
    if (err_) return;
    err_ = std::move(err);
  }
  close_();
}

base::Result<void> Conn::WriteMessage(const OutMessage& message) {
  std::string frame = EncodeFrame(EncodeMessage(message));
  std::lock_guard lock(write_mu_);
  return write_(frame);
}

base::Result<std::string> Conn::Call(const base::Context& ctx, std::string_view method,
                                     std::optional<std::string> params) {
  int64_t id = 0;
  base::Channel<Response> reply(1);
  {
    std::lock_guard lock(mu_);
    id = ++next_id_;
    pending_.emplace(id, reply);
  }
  struct Unregister {
    Conn* Owner;
    int64_t Id;
    ~Unregister() {
      std::lock_guard lock(Owner->mu_);
      Owner->pending_.erase(Id);
    }
  } unregister{this, id};

  OutMessage request{.Id = id, .Method = std::string(method), .Params = std::move(params)};
  if (auto written = WriteMessage(request); !written) return std::unexpected(written.error());

  std::optional<Response> response;
  size_t fired =
      base::Select({base::OnRecv(reply, response), base::OnDone(closed_), base::OnDone(ctx)});
  switch (fired) {
    case 0:
      if (response && response->Failure) return std::unexpected(response->Failure);
      if (response) return std::move(response->Result);
      return std::unexpected(Err());
    case 1:
      return std::unexpected(Err());
    default:
      return std::unexpected(ctx.Err());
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
    Dispatch(*body);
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
  std::string params;
  if (auto it = message.find("params"); it != message.end()) params = it->dump();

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
  if (auto it = message.find("result"); it != message.end()) response.Result = it->dump();

  std::optional<base::Channel<Response>> waiter;
  {
    std::lock_guard lock(mu_);
    if (auto it = pending_.find(*id); it != pending_.end()) waiter = it->second;
  }
  // The slot holds one message and each id is answered once, so this never
  // waits; a duplicate answer finds the slot full and is dropped.
  if (waiter) waiter->TrySend(std::move(response));
}

}  // namespace quillmar::lsp
