// The result of a transcript projection or repair: the input list itself
// when nothing had to change, so that the common case of every request
// copies nothing, or a new list that this value owns.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "transcript/message.h"

namespace quillmar::transcript {

class MessageList {
 public:
  // Refers to input, which must outlive this value and every copy of it.
  static MessageList Unchanged(const std::vector<transcript::Message>& input) {
    return MessageList(&input);
  }
  static MessageList Changed(std::vector<transcript::Message> messages) {
    return MessageList(std::move(messages));
  }

  // False when this is the input list itself.
  bool Changed() const { return owned_.has_value(); }

  const std::vector<transcript::Message>& Get() const { return owned_ ? *owned_ : *input_; }
  const std::vector<transcript::Message>& operator*() const { return Get(); }
  const std::vector<transcript::Message>* operator->() const { return &Get(); }

  // The list as a vector of its own: moved out when owned, else a copy.
  std::vector<transcript::Message> Take() && { return owned_ ? std::move(*owned_) : *input_; }

 private:
  explicit MessageList(const std::vector<transcript::Message>* input) : input_(input) {}
  explicit MessageList(std::vector<transcript::Message> owned) : owned_(std::move(owned)) {}

  const std::vector<transcript::Message>* input_ = nullptr;
  std::optional<std::vector<transcript::Message>> owned_;
};

}  // namespace quillmar::transcript
