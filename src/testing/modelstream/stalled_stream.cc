#include "testing/modelstream/stalled_stream.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "base/context.h"
#include "provider/fakevendor/server.h"
#include "testing/eventually.h"
#include "testing/heap_bytes.h"
#include "testing/peer_process.h"

namespace quillmar::testing::modelstream {
namespace {

namespace fv = provider::fakevendor;

// Names the case a copy of the test binary serves as the vendor.
constexpr char kPeerMarker[] = "QUILLMAR_STALLED_STREAM_VENDOR";
// Far beyond the bound and what the consumer takes in all its steps.
constexpr size_t kReplyBytes = size_t{16} * 1024 * 1024;

// Text pieces of size bytes each, until they hold bytes of text.
void AddPieces(fv::Answer& answer, size_t size, size_t bytes = kReplyBytes) {
  for (size_t total = 0, i = 0; total < bytes; total += size, ++i) {
    answer.TextPieces.push_back(std::string(size, static_cast<char>('a' + i % 26)));
  }
}

// Serves the case on a vendor of its own, tells the port and serves until
// the test closes the peer's input.
int ServeCase(const std::string& path, const StalledCase& c, const EventsOf& events) {
  auto server = fv::Server::Start();
  if (!server) {
    (void)!::write(kPeerReplyFd, "error\n", 6);
    return 1;
  }
  (*server)->Enqueue(path, fv::Response::Sse(events(c.Answer)));
  std::string port = std::to_string((*server)->Port()) + "\n";
  (void)!::write(kPeerReplyFd, port.data(), port.size());
  char byte;
  while (::read(STDIN_FILENO, &byte, 1) > 0) {
  }
  (*server)->Close();
  return 0;
}

}  // namespace

std::vector<StalledCase> StalledCases(size_t line_limit) {
  std::vector<StalledCase> cases;
  StalledCase& long_texts = cases.emplace_back(StalledCase{"long texts per event", {}, 4000});
  AddPieces(long_texts.Answer, 4000);
  // Events of a hundred bytes or so, a thousand and more per read: enough
  // for every stall and the reads ahead of it.
  StalledCase& tiny = cases.emplace_back(StalledCase{"many tiny events per read", {}, 1});
  AddPieces(tiny.Answer, 1, 12'000);
  // The longest line the protocol reads (less room for the event's own JSON
  // around the text) after a few short ones, so that the consumer stalls
  // before taking it.
  StalledCase& long_line = cases.emplace_back(StalledCase{"one very long line", {}, 0});
  long_line.LongestText = line_limit - 1024;
  AddPieces(long_line.Answer, 4000, 10 * 4000);
  long_line.Answer.TextPieces.push_back(std::string(long_line.LongestText, 'L'));
  AddPieces(long_line.Answer, 4000);
  // The consumer stops long before the end: the closing events that repeat
  // the whole text would only cost the peer time.
  for (StalledCase& c : cases) c.Answer.ResponsesUnfinished = true;
  return cases;
}

void VendorPeerEnvironment::SetUp() {
  const char* name = std::getenv(kPeerMarker);
  if (name == nullptr) return;
  for (const StalledCase& c : StalledCases(line_limit_)) {
    if (std::string_view(c.Name) == name) ::_exit(ServeCase(path_, c, events_));
  }
  ::_exit(2);
}

std::vector<HeldBytes> StalledStreamHolds(
    const StalledCase& c,
    const std::function<base::Result<provider::ProviderPtr>(const std::string& base_url)>&
        make_client) {
  if (!HeapBytesInUse()) return {};
  PeerProcess vendor("fake-vendor", kPeerMarker, c.Name);
  // Building the reply takes a while in a sanitizer build.
  std::string port = vendor.Reply(std::chrono::minutes(2));
  if (port.empty() || port == "error") {
    ADD_FAILURE() << c.Name << ": the vendor peer did not start";
    return {};
  }
  base::Result<provider::ProviderPtr> client = make_client("http://127.0.0.1:" + port);
  if (!client) {
    ADD_FAILURE() << c.Name << ": " << client.error().Message();
    return {};
  }
  provider::Request request;
  request.Messages.push_back(transcript::Message{.Role = "user", .Content = "go"});
  auto [ctx, cancel] = base::WithCancel(base::Background());

  std::vector<HeldBytes> held;
  const int64_t before = *HeapBytesInUse();
  base::Result<base::Channel<transcript::Chunk>> channel = (*client)->Stream(ctx, request);
  if (!channel) {
    ADD_FAILURE() << c.Name << ": " << channel.error().Message();
    return {};
  }
  // Stalls after the first chunk, then after steps of growing length: one
  // read's chunks, part of one, several.
  struct Step {
    const char* Stall;
    size_t Take;
  } steps[] = {{"after the first chunk", 1},
               {"7 chunks on", 7},
               {"100 chunks on", 100},
               {"1,000 chunks on", 1000},
               {"2,000 chunks on", 2000}};
  for (const Step& step : steps) {
    for (size_t i = 0; i < step.Take; ++i) {
      std::optional<transcript::Chunk> chunk = channel->Recv();
      if (!chunk || chunk->Type != transcript::kChunkText) {
        ADD_FAILURE() << c.Name << ": the stream ended before the stall " << step.Stall;
        cancel();
        while (channel->Recv()) {
        }
        return {};
      }
    }
    // The reader has decoded what it read next and sleeps until the
    // consumer takes what it offered: nothing on the heap moves now.
    if (!Eventually([&] { return channel->SleepingSenders() == 1; })) {
      ADD_FAILURE() << c.Name << ": the reader never waited for the consumer " << step.Stall;
      break;
    }
    int64_t now = *HeapBytesInUse();
    held.push_back(HeldBytes{step.Stall, now > before ? static_cast<size_t>(now - before) : 0});
  }
  cancel();
  while (channel->Recv()) {
  }
  return held;
}

}  // namespace quillmar::testing::modelstream
