// A session's message list that can be handed out without copying it: a
// save writes from it and the saved baseline keeps it as "the first N
// messages of this list", while the session goes on appending. Messages
// someone was handed are never changed or moved: appends land behind them,
// and an edit of one of them first copies the list, so every holder keeps
// exactly what it was handed.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "transcript/message.h"

namespace quillmar::session {

using transcript::Message;

namespace detail {

// The storage of a list. Its first Frozen messages have been handed out:
// they stay where they are, unchanged, for as long as the block lives.
struct MessageBlock {
  std::vector<Message> Items;
  std::atomic<size_t> Frozen{0};
};

}  // namespace detail

// An unchanging list of messages, shared rather than copied; cheap to copy.
class SharedMessages {
 public:
  SharedMessages() = default;
  // Takes messages over as a list of its own. Implicit, so that a list can
  // be given wherever a shared one is asked for.
  SharedMessages(std::vector<Message> messages);  // NOLINT(google-explicit-constructor)

  std::span<const Message> Span() const { return {data_, size_}; }
  operator std::span<const Message>() const { return Span(); }  // NOLINT
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const Message* begin() const { return data_; }
  const Message* end() const { return data_ + size_; }
  const Message& operator[](size_t i) const { return data_[i]; }
  std::vector<Message> ToVector() const { return {begin(), end()}; }

 private:
  friend class SharedMessageList;
  SharedMessages(std::shared_ptr<const detail::MessageBlock> block, size_t size);

  std::shared_ptr<const detail::MessageBlock> block_;
  const Message* data_ = nullptr;
  size_t size_ = 0;
};

// The list a session owns and changes. Not synchronised: the owner guards
// it, and calls Share under at least a shared lock and everything that
// changes the list under an exclusive one.
class SharedMessageList {
 public:
  SharedMessageList() = default;
  explicit SharedMessageList(std::vector<Message> messages);

  // The whole list as it is now; valid until the next change.
  std::span<const Message> View() const;
  size_t size() const { return block_ ? block_->Items.size() : 0; }
  bool empty() const { return size() == 0; }
  const Message& operator[](size_t i) const { return block_->Items[i]; }

  // The whole list as it is now, unchanged by anything done to this list
  // later.
  SharedMessages Share() const { return SharePrefix(size()); }
  // The first n messages (at most the whole list), likewise.
  SharedMessages SharePrefix(size_t n) const;

  void Append(std::span<const Message> messages);
  void Append(Message message);
  void InsertFront(Message message);
  // Message i, to be changed in place; when it has been handed out, the
  // list is copied first and the copy's message is returned.
  Message& Edit(size_t i);
  void Assign(std::vector<Message> messages);

 private:
  // Makes room for extra more messages at the end without moving or
  // changing a handed-out one.
  void Reserve(size_t extra);
  // Replaces the storage by a copy of it with room for capacity messages.
  void CopyStorage(size_t capacity);

  std::shared_ptr<detail::MessageBlock> block_;
};

}  // namespace quillmar::session
