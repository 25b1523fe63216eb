#include "session/shared_message_list.h"

#include <algorithm>
#include <utility>

namespace quillmar::session {

SharedMessages::SharedMessages(std::vector<Message> messages) {
  auto block = std::make_shared<detail::MessageBlock>();
  block->Items = std::move(messages);
  block->Frozen.store(block->Items.size(), std::memory_order_relaxed);
  data_ = block->Items.data();
  size_ = block->Items.size();
  block_ = std::move(block);
}

SharedMessages::SharedMessages(std::shared_ptr<const detail::MessageBlock> block, size_t size)
    : block_(std::move(block)), data_(block_->Items.data()), size_(size) {}

SharedMessageList::SharedMessageList(std::vector<Message> messages) { Assign(std::move(messages)); }

std::span<const Message> SharedMessageList::View() const {
  if (!block_) return {};
  return block_->Items;
}

SharedMessages SharedMessageList::SharePrefix(size_t n) const {
  if (!block_) return {};
  const size_t size = std::min(n, block_->Items.size());
  // Several readers may share at once under the owner's shared lock.
  size_t frozen = block_->Frozen.load(std::memory_order_relaxed);
  while (frozen < size &&
         !block_->Frozen.compare_exchange_weak(frozen, size, std::memory_order_relaxed)) {
  }
  return SharedMessages(block_, size);
}

void SharedMessageList::Append(std::span<const Message> messages) {
  if (messages.empty()) return;
  Reserve(messages.size());
  block_->Items.insert(block_->Items.end(), messages.begin(), messages.end());
}

void SharedMessageList::Append(Message message) {
  Reserve(1);
  block_->Items.push_back(std::move(message));
}

void SharedMessageList::InsertFront(Message message) {
  if (!block_ || block_->Frozen.load(std::memory_order_relaxed) > 0) CopyStorage(size() + 1);
  block_->Items.insert(block_->Items.begin(), std::move(message));
}

Message& SharedMessageList::Edit(size_t i) {
  if (i < block_->Frozen.load(std::memory_order_relaxed)) CopyStorage(block_->Items.capacity());
  return block_->Items[i];
}

void SharedMessageList::Assign(std::vector<Message> messages) {
  // A fresh block: whoever holds the old one keeps it.
  block_ = std::make_shared<detail::MessageBlock>();
  block_->Items = std::move(messages);
}

void SharedMessageList::Reserve(size_t extra) {
  if (!block_) block_ = std::make_shared<detail::MessageBlock>();
  std::vector<Message>& items = block_->Items;
  if (items.capacity() - items.size() >= extra) return;
  // Doubling keeps appends to a list that is shared after every save at a
  // constant cost per message, copies included.
  const size_t capacity = std::max(items.size() + extra, 2 * items.capacity());
  // Growing in place would move handed-out messages.
  if (block_->Frozen.load(std::memory_order_relaxed) > 0) {
    CopyStorage(capacity);
  } else {
    items.reserve(capacity);
  }
}

void SharedMessageList::CopyStorage(size_t capacity) {
  auto copy = std::make_shared<detail::MessageBlock>();
  copy->Items.reserve(std::max(capacity, size()));
  if (block_) copy->Items.assign(block_->Items.begin(), block_->Items.end());
  block_ = std::move(copy);
}

}  // namespace quillmar::session
