#include "shellparse/syntax.h"

#include <algorithm>
#include <utility>

namespace quillmar::shellparse {

Stmt::~Stmt() {
  if (Cmd.Kind != CommandKind::kBinary) return;
  // Detach the joined halves into a work list, so that destroying a chain of
  // thousands of && or | never nests destructor calls more than once.
  std::vector<std::unique_ptr<Stmt>> pending;
  if (Cmd.Left) pending.push_back(std::move(Cmd.Left));
  if (Cmd.Right) pending.push_back(std::move(Cmd.Right));
  while (!pending.empty()) {
    std::unique_ptr<Stmt> stmt = std::move(pending.back());
    pending.pop_back();
    if (stmt->Cmd.Kind == CommandKind::kBinary) {
      if (stmt->Cmd.Left) pending.push_back(std::move(stmt->Cmd.Left));
      if (stmt->Cmd.Right) pending.push_back(std::move(stmt->Cmd.Right));
    }
  }
}

const char* RedirOpText(RedirOp op) {
  switch (op) {
    case RedirOp::kOut: return ">";
    case RedirOp::kAppend: return ">>";
    case RedirOp::kIn: return "<";
    case RedirOp::kInOut: return "<>";
    case RedirOp::kDupIn: return "<&";
    case RedirOp::kDupOut: return ">&";
    case RedirOp::kClobber: return ">|";
    case RedirOp::kAppendClobber: return ">>|";
    case RedirOp::kHeredoc: return "<<";
    case RedirOp::kHeredocTabs: return "<<-";
    case RedirOp::kHereString: return "<<<";
    case RedirOp::kAll: return "&>";
    case RedirOp::kAllClobber: return "&>|";
    case RedirOp::kAppendAll: return "&>>";
    case RedirOp::kAppendAllClobber: return "&>>|";
  }
  return "?";
}

bool IsFileOutputRedirect(RedirOp op) {
  switch (op) {
    case RedirOp::kOut:
    case RedirOp::kAppend:
    case RedirOp::kClobber:
    case RedirOp::kAppendClobber:
    case RedirOp::kAll:
    case RedirOp::kAllClobber:
    case RedirOp::kAppendAll:
    case RedirOp::kAppendAllClobber:
      return true;
    default:
      return false;
  }
}

const char* BinaryOpText(BinaryOp op) {
  switch (op) {
    case BinaryOp::kAnd: return "&&";
    case BinaryOp::kOr: return "||";
    case BinaryOp::kPipe: return "|";
    case BinaryOp::kPipeAll: return "|&";
  }
  return "?";
}

namespace {

// Pushes the children of node in reverse, so that popping yields source order.
void PushChildren(const Node& node, std::vector<Node>& stack) {
  size_t mark = stack.size();
  if (auto* stmt = std::get_if<const Stmt*>(&node)) {
    stack.push_back(&(*stmt)->Cmd);
    for (const Redirect& redir : (*stmt)->Redirs) stack.push_back(&redir);
  } else if (auto* cmd = std::get_if<const Command*>(&node)) {
    const Command& c = **cmd;
    for (const Assign& assign : c.Assigns) stack.push_back(&assign);
    for (const Word& arg : c.Args) stack.push_back(&arg);
    if (c.Left) stack.push_back(c.Left.get());
    if (c.Right) stack.push_back(c.Right.get());
    for (const Item& item : c.Items) {
      if (auto* word = std::get_if<Word>(&item)) {
        stack.push_back(word);
      } else if (auto& child = std::get<std::unique_ptr<Stmt>>(item)) {
        stack.push_back(child.get());
      }
    }
  } else if (auto* word = std::get_if<const Word*>(&node)) {
    for (const WordPart& part : (*word)->Parts) stack.push_back(&part);
  } else if (auto* part = std::get_if<const WordPart*>(&node)) {
    const WordPart& p = **part;
    for (const WordPart& inner : p.Parts) stack.push_back(&inner);
    for (const auto& stmt : p.Stmts) stack.push_back(stmt.get());
    for (const Word& elem : p.Elems) stack.push_back(&elem);
  } else if (auto* assign = std::get_if<const Assign*>(&node)) {
    const Assign& a = **assign;
    if (a.HasIndex) stack.push_back(&a.Index);
    if (a.Value) stack.push_back(&*a.Value);
    for (const Word& elem : a.Elems) stack.push_back(&elem);
  } else if (auto* redir = std::get_if<const Redirect*>(&node)) {
    stack.push_back(&(*redir)->Target);
    if ((*redir)->Heredoc) stack.push_back(&*(*redir)->Heredoc);
  }
  std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(mark), stack.end());
}

void WalkFrom(std::vector<Node> stack, const std::function<WalkAction(const Node&)>& visit) {
  std::reverse(stack.begin(), stack.end());
  while (!stack.empty()) {
    Node node = stack.back();
    stack.pop_back();
    switch (visit(node)) {
      case WalkAction::kStop: return;
      case WalkAction::kSkipChildren: break;
      case WalkAction::kDescend: PushChildren(node, stack); break;
    }
  }
}

}  // namespace

void Walk(const File& file, const std::function<WalkAction(const Node&)>& visit) {
  std::vector<Node> roots;
  roots.reserve(file.Stmts.size());
  for (const auto& stmt : file.Stmts) roots.push_back(stmt.get());
  WalkFrom(std::move(roots), visit);
}

void Walk(const Stmt& stmt, const std::function<WalkAction(const Node&)>& visit) {
  WalkFrom({&stmt}, visit);
}

void Walk(const Word& word, const std::function<WalkAction(const Node&)>& visit) {
  WalkFrom({&word}, visit);
}

}  // namespace quillmar::shellparse
