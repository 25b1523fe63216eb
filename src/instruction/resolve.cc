#include "instruction/resolve.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <span>

#include "base/crypto.h"
#include "base/path.h"
#include "base/text.h"
#include "instruction/confined_read.h"
#include "instruction/import_expansion.h"
#include "instruction/paths.h"

namespace quillmar::instruction {
namespace {

using detail::AbsoluteForm;

constexpr std::string_view kMainNames[] = {"QUILLMAR.md", "AGENTS.md", "CLAUDE.md"};
constexpr std::string_view kLocalNames[] = {"QUILLMAR.local.md", "AGENTS.local.md",
                                            "CLAUDE.local.md"};

struct Candidate {
  Document Document;
  int Priority = 0;
};

struct Visit {
  std::string Folder;
  std::string_view Scope;
  std::string Boundary;
  std::vector<std::string> ImportRoots;
  std::span<const std::string_view> Names;
  int Depth = 0;
  int Priority = 0;
};

// The user's folder, then the agent folders of the home folder; absolute,
// without blanks or repeats.
std::vector<std::string> UserImportRoots(const std::string& user_dir, std::string_view home) {
  std::vector<std::string> wanted = {user_dir};
  if (!base::TrimSpace(home).empty()) {
    for (std::string_view name : {".quillmar", ".agents", ".agent", ".claude"}) {
      wanted.push_back(base::JoinPath({home, name}));
    }
  }
  std::vector<std::string> roots;
  for (const std::string& path : wanted) {
    std::string absolute = AbsoluteForm(path);
    if (absolute.empty() || std::find(roots.begin(), roots.end(), absolute) != roots.end()) {
      continue;
    }
    roots.push_back(std::move(absolute));
  }
  return roots;
}

class Resolver {
 public:
  explicit Resolver(std::string_view home) : home_(home) {}

  void VisitFolder(const Visit& visit) {
    for (std::string_view name : visit.Names) {
      const std::string path = base::JoinPath({visit.Folder, name});
      detail::ConfinedText read =
          detail::ReadConfined(path, visit.Boundary, kDocumentSymlinkEscape);
      if (!read.Rejection.empty()) {
        Report(read.Rejection, path,
               fmt::format("rejected instruction document {} outside boundary {}",
                           base::Quote(path), base::Quote(visit.Boundary)));
        continue;
      }
      if (read.TooLarge) {
        Report(kDocumentTooLarge, path,
               fmt::format("instruction document {} is larger than {} bytes", base::Quote(path),
                           kMaxDocumentBytes));
        continue;
      }
      if (!read.Found) continue;

      detail::ImportExpansion expansion;
      expansion.ImportRoots = visit.ImportRoots;
      expansion.HomeDir = home_;
      expansion.Diagnostics = &result_.Diagnostics;
      expansion.Expanding.insert(detail::PhysicalIdentity(path, /*opened=*/true));
      std::string body = detail::ExpandImports(read.Text, path, 0, expansion);
      candidates_.push_back(Candidate{.Document = Document{.Path = path,
                                                           .Scope = std::string(visit.Scope),
                                                           .Directory = visit.Folder,
                                                           .Body = std::move(body),
                                                           .Imports = std::move(expansion.Imports),
                                                           .Depth = visit.Depth},
                                      .Priority = visit.Priority});
    }
  }

  void Report(std::string_view code, std::string path, std::string message) {
    result_.Diagnostics.push_back(Diagnostic{
        .Code = std::string(code), .Path = std::move(path), .Message = std::move(message)});
  }

  // Documents with the same text are one: the copy from the most specific
  // visit (the earliest among equals) stays, in its own position.
  Resolution Finish() {
    std::map<base::Sha256Digest, size_t> keeper;
    for (size_t i = 0; i < candidates_.size(); ++i) {
      auto [it, inserted] = keeper.emplace(base::Sha256(candidates_[i].Document.Body), i);
      if (!inserted && candidates_[i].Priority > candidates_[it->second].Priority) it->second = i;
    }
    for (size_t i = 0; i < candidates_.size(); ++i) {
      if (keeper.at(base::Sha256(candidates_[i].Document.Body)) != i) continue;
      Document document = std::move(candidates_[i].Document);
      document.Order = static_cast<int>(result_.Documents.size());
      result_.Documents.push_back(std::move(document));
    }
    return std::move(result_);
  }

 private:
  std::string home_;
  std::vector<Candidate> candidates_;
  Resolution result_;
};

}  // namespace

Resolution Resolve(std::string_view workspace_root, std::string_view target,
                   std::string_view user_dir) {
  const char* home = std::getenv("HOME");
  return ResolveWithHome(workspace_root, target, user_dir, home != nullptr ? home : "");
}

Resolution ResolveWithHome(std::string_view workspace_root, std::string_view target_dir,
                           std::string_view user_dir, std::string_view home_dir) {
  std::string target = AbsoluteForm(base::TrimSpace(target_dir).empty() ? "." : target_dir);
  std::string workspace = AbsoluteForm(workspace_root);
  if (workspace.empty()) {
    workspace = detail::NearestGitRoot(target);
    if (workspace.empty()) workspace = target;
  }

  Resolver resolver(home_dir);
  if (!detail::Within(target, workspace)) {
    resolver.Report(kTargetOutsideWorkspace, target,
                    fmt::format("instruction target {} is outside workspace {}",
                                base::Quote(target), base::Quote(workspace)));
    target = workspace;
  }

  if (!base::TrimSpace(user_dir).empty()) {
    const std::string folder = AbsoluteForm(user_dir);
    resolver.VisitFolder(Visit{.Folder = folder,
                               .Scope = kScopeUser,
                               .Boundary = folder,
                               .ImportRoots = UserImportRoots(folder, home_dir),
                               .Names = kMainNames,
                               .Depth = -1,
                               .Priority = 0});
  }

  std::vector<std::string> chain = {workspace};
  base::Result<std::string> relative = base::RelPath(workspace, target);
  if (relative && *relative != ".") {
    std::string_view rest = *relative;
    while (!rest.empty()) {
      size_t slash = rest.find('/');
      std::string_view part = rest.substr(0, slash);
      if (!part.empty() && part != ".") chain.push_back(base::JoinPath({chain.back(), part}));
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
  }
  for (size_t i = 0; i < chain.size(); ++i) {
    const int depth = static_cast<int>(i);
    resolver.VisitFolder(Visit{.Folder = chain[i],
                               .Scope = i == 0 ? kScopeProject : kScopeAncestor,
                               .Boundary = workspace,
                               .ImportRoots = {workspace},
                               .Names = kMainNames,
                               .Depth = depth,
                               .Priority = 10 + 2 * depth});
    resolver.VisitFolder(Visit{.Folder = chain[i],
                               .Scope = kScopeLocal,
                               .Boundary = workspace,
                               .ImportRoots = {workspace},
                               .Names = kLocalNames,
                               .Depth = depth,
                               .Priority = 11 + 2 * depth});
  }
  return resolver.Finish();
}

}  // namespace quillmar::instruction
