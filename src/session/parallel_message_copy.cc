#include "session/parallel_message_copy.h"

#include <algorithm>
#include <thread>

namespace quillmar::session::detail {
namespace {

// Below this many messages one thread copies faster than several start.
constexpr size_t kParallelMessages = 2048;
constexpr size_t kMaxThreads = 8;

}  // namespace

std::vector<transcript::Message> CopyMessages(std::span<const transcript::Message> messages) {
  const size_t hardware = std::max<size_t>(1, std::thread::hardware_concurrency());
  const size_t threads = messages.size() < kParallelMessages ? 1 : std::min(kMaxThreads, hardware);
  if (threads <= 1) return {messages.begin(), messages.end()};
  std::vector<transcript::Message> out(messages.size());
  const size_t share = (messages.size() + threads - 1) / threads;
  auto copy = [&](size_t from) {
    const size_t to = std::min(messages.size(), from + share);
    for (size_t i = from; i < to; ++i) out[i] = messages[i];
  };
  {
    std::vector<std::jthread> workers;
    for (size_t from = share; from < messages.size(); from += share)
      workers.emplace_back(copy, from);
    copy(0);
  }  // joined
  return out;
}

}  // namespace quillmar::session::detail
