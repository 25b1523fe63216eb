// The question prompt of kind "ask_request" and the answers a front end
// sends back.
#pragma once

#include <string>
#include <vector>

namespace quillmar::event {

struct AskOption {
  std::string Label;
  std::string Description;

  bool operator==(const AskOption&) const = default;
};

struct AskQuestion {
  std::string ID;
  std::string Header;  // a short label
  std::string Prompt;
  std::string Kind;  // the answer form
  std::string Placeholder;
  // Not consulted by the wire form, which decides from Optional alone.
  bool Required = false;
  bool Optional = false;
  std::vector<AskOption> Options;
  bool Multi = false;  // several options may be chosen

  bool operator==(const AskQuestion&) const = default;
};

// The prompt of kind "ask_request".
struct Ask {
  std::string ID;
  std::vector<AskQuestion> Questions;

  bool operator==(const Ask&) const = default;
};

// An answer to one question.
struct AskAnswer {
  std::string QuestionId;
  std::vector<std::string> Selected;

  bool operator==(const AskAnswer&) const = default;
};

}  // namespace quillmar::event
