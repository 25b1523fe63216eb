// What a model stream holds while its consumer is stalled. The fake vendor
// streams far more than the client may hold from a process of its own (a
// copy of the test binary), so that every byte on this process's heap is
// the client's: the reply body, the line buffer, the decoded chunks waiting
// for the consumer and whatever else the stream keeps. Each of the model
// clients' test binaries registers the vendor's side for its protocol and
// runs the same cases.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "base/result.h"
#include "provider/fakevendor/protocols.h"
#include "provider/provider.h"

namespace quillmar::testing::modelstream {

// A reply of far more than a stream may hold, each piece of Answer one event.
struct StalledCase {
  const char* Name;
  provider::fakevendor::Answer Answer;
  // The longest event's text: the stream must hold it once as a decoded
  // chunk, however large, so the bound allows it beyond the stream's own.
  size_t LongestText = 0;
};

// Long texts per event, many tiny events per read, and one very long line
// (of line_limit bytes at most, the protocol's longest line) before long
// texts.
std::vector<StalledCase> StalledCases(size_t line_limit);

// The protocol's events for an answer (fakevendor's ChatCompletionEvents,
// MessagesEvents or ResponsesEvents).
using EventsOf = std::function<std::vector<std::string>(const provider::fakevendor::Answer&)>;

// Registered once in a test binary: in the copy of it that StalledStreamHolds
// starts, serves the case named by the environment at path with events, and
// ends the process when the test is done with it; does nothing elsewhere.
class VendorPeerEnvironment : public ::testing::Environment {
 public:
  VendorPeerEnvironment(std::string path, size_t line_limit, EventsOf events)
      : path_(std::move(path)), line_limit_(line_limit), events_(std::move(events)) {}
  void SetUp() override;

 private:
  std::string path_;
  size_t line_limit_;
  EventsOf events_;
};

// The heap bytes a stalled stream held at each of several stalls.
struct HeldBytes {
  std::string Stall;  // where the consumer stopped
  size_t Bytes = 0;
};

// Streams c from a vendor peer through the client that make_client builds
// for its base URL ("http://127.0.0.1:<port>"), takes chunks in steps and,
// after each, measures what the stream holds once its reader is asleep
// waiting for the consumer. Fails the test (and returns nothing) when the
// stream does not get that far; empty too where the heap is not counted.
std::vector<HeldBytes> StalledStreamHolds(
    const StalledCase& c,
    const std::function<base::Result<provider::ProviderPtr>(const std::string& base_url)>&
        make_client);

}  // namespace quillmar::testing::modelstream
