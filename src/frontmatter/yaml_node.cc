#include "frontmatter/yaml_node.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <exception>
#include <sstream>
#include <utility>

namespace quillmar::frontmatter {
namespace {

using Kind = YamlNode::NodeKind;

// The written form of a null: the plain token at the null's position when it
// is one of the null words, else empty (a key with no value at all).
std::string NullText(std::string_view text, const YAML::Mark& mark) {
  if (mark.pos < 0 || static_cast<size_t>(mark.pos) >= text.size()) return {};
  std::string_view rest = text.substr(static_cast<size_t>(mark.pos));
  for (std::string_view word : {"~", "null", "Null", "NULL"}) {
    if (rest.substr(0, word.size()) != word) continue;
    if (rest.size() == word.size()) return std::string(word);
    char next = rest[word.size()];
    if (next == ' ' || next == '\t' || next == '\r' || next == '\n' || next == ',' || next == ']' ||
        next == '}' || next == '#') {
      return std::string(word);
    }
  }
  return {};
}

// Builds the tree from the parser's events with an explicit stack, so the
// depth of the input never becomes the depth of our own recursion.
class TreeBuilder : public YAML::EventHandler {
 public:
  explicit TreeBuilder(std::string_view text) : text_(text) {}

  void OnDocumentStart(const YAML::Mark& mark) override {
    stack_.clear();
    stack_.push_back(YamlNode{.Kind = Kind::kDocument, .Line = mark.line + 1});
  }
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark& mark, YAML::anchor_t) override {
    Append(YamlNode{.Kind = Kind::kScalar, .Value = NullText(text_, mark), .Line = mark.line + 1});
  }
  void OnAlias(const YAML::Mark& mark, YAML::anchor_t) override {
    Append(YamlNode{.Kind = Kind::kAlias, .Line = mark.line + 1});
  }
  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t,
                const std::string& value) override {
    // yaml-cpp tags plain scalars "?" and quoted or block scalars "!".
    Append(YamlNode{
        .Kind = Kind::kScalar, .Value = value, .Quoted = tag == "!", .Line = mark.line + 1});
  }
  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t,
                       YAML::EmitterStyle::value) override {
    stack_.push_back(YamlNode{.Kind = Kind::kSequence, .Line = mark.line + 1});
  }
  void OnSequenceEnd() override { Close(); }
  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t,
                  YAML::EmitterStyle::value) override {
    stack_.push_back(YamlNode{.Kind = Kind::kMapping, .Line = mark.line + 1});
  }
  void OnMapEnd() override { Close(); }

  YamlNode TakeDocument() {
    if (stack_.empty()) return YamlNode{.Kind = Kind::kDocument, .Line = 1};
    return std::move(stack_.front());
  }

 private:
  void Append(YamlNode node) {
    if (stack_.empty()) return;
    stack_.back().Children.push_back(std::move(node));
  }
  void Close() {
    if (stack_.size() < 2) return;
    YamlNode done = std::move(stack_.back());
    stack_.pop_back();
    stack_.back().Children.push_back(std::move(done));
  }

  std::string_view text_;
  std::vector<YamlNode> stack_;
};

}  // namespace

bool IsYamlNull(const YamlNode& node) {
  if (node.Kind != Kind::kScalar || node.Quoted) return false;
  return node.Value.empty() || node.Value == "~" || node.Value == "null" || node.Value == "Null" ||
         node.Value == "NULL";
}

base::Result<YamlNode> ParseYaml(std::string_view text) {
  std::string copy(text);
  std::istringstream stream(copy);
  TreeBuilder builder(copy);
  try {
    YAML::Parser parser(stream);
    parser.HandleNextDocument(builder);
  } catch (const YAML::Exception& e) {
    if (e.mark.is_null()) return base::Failf("yaml: {}", e.msg);
    return base::Failf("yaml: line {}: {}", e.mark.line + 1, e.msg);
  } catch (const std::exception& e) {
    return base::Failf("yaml: {}", e.what());
  }
  return builder.TakeDocument();
}

std::string_view YamlKindName(const YamlNode& node) {
  switch (node.Kind) {
    case Kind::kDocument:
      return "!!doc";
    case Kind::kMapping:
      return "!!map";
    case Kind::kSequence:
      return "!!seq";
    case Kind::kAlias:
      return "!!alias";
    case Kind::kScalar:
      return IsYamlNull(node) ? "!!null" : "!!str";
  }
  return "!!str";
}

}  // namespace quillmar::frontmatter
