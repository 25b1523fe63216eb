// Shared fixture pieces of the inbox tests: a session in a temporary folder
// and short ways to open its inbox and queue prompts.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/clock.h"
#include "sessioninbox/store.h"
#include "testing/temp_dir.h"

namespace quillmar::sessioninbox::testsupport {

inline PromptEnvelope Text(std::string text) {
  return PromptEnvelope{.SubmitText = std::move(text)};
}

class InboxTest : public ::testing::Test {
 protected:
  std::string Session() const { return dir_.Join("s1.jsonl"); }
  std::string InboxDir() const { return dir_.Join("s1.inbox"); }
  std::string ManifestFile() const { return dir_.Join("s1.inbox/manifest.json"); }

  StoreOptions Options() const {
    StoreOptions options;
    options.Limits = limits_;
    options.Clock = &clock_;
    options.LockWait = std::chrono::milliseconds(300);
    return options;
  }

  std::unique_ptr<Store> OpenStore() {
    base::Result<std::unique_ptr<Store>> store = Store::Open(Session(), Options());
    EXPECT_TRUE(store) << store.error().Message();
    return store ? std::move(*store) : nullptr;
  }

  // Queues text and answers the new item's id ("" on failure).
  std::string Add(Store& store, std::string text, std::string intent = "followup",
                  std::string key = "") {
    base::Result<InboxReceipt> receipt = store.Enqueue(EnqueueRequest{
        .Intent = std::move(intent), .Envelope = Text(std::move(text)), .Idempotency = key});
    EXPECT_TRUE(receipt) << receipt.error().Message();
    return receipt ? receipt->ItemId : "";
  }

  // The state of each item in queue order, as "id:state".
  static std::vector<std::string> States(const InboxSnapshot& view) {
    std::vector<std::string> out;
    for (const InboxItemMeta& item : view.Items) out.push_back(item.Id + ":" + item.State);
    return out;
  }

  testing::TempDir dir_;
  Limits limits_;
  base::FakeClock clock_{base::WallTime(std::chrono::seconds(1'800'000'000))};
};

}  // namespace quillmar::sessioninbox::testsupport
