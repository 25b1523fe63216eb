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
  Document document;
  int priority = 0;
};

struct Visit {
  std::string folder;
  std::string_view scope;
  std::string boundary;
  std::vector<std::string> import_roots;
  std::span<const std::string_view> names;
  int depth = 0;
  int priority = 0;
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
    for (std::string_view name : visit.names) {
      const std::string path = base::JoinPath({visit.folder, name});
      detail::ConfinedText read =
          detail::ReadConfined(path, visit.boundary, kDocumentSymlinkEscape);
      if (!read.rejection.empty()) {
        Report(read.rejection, path,
               fmt::format("rejected instruction document {} outside boundary {}",
                           base::Quote(path), base::Quote(visit.boundary)));
        continue;
      }
      if (read.too_large) {
        Report(kDocumentTooLarge, path,
               fmt::format("instruction document {} is larger than {} bytes", base::Quote(path),
                           kMaxDocumentBytes));
        continue;
      }
      if (!read.found) continue;

      detail::ImportExpansion expansion;
      expansion.import_roots = visit.import_roots;
      expansion.home_dir = home_;
      expansion.diagnostics = &result_.diagnostics;
      expansion.expanding.insert(detail::PhysicalIdentity(path, /*opened=*/true));
      std::string body = detail::ExpandImports(read.text, path, 0, expansion);
      candidates_.push_back(Candidate{.document = Document{.path = path,
                                                           .scope = std::string(visit.scope),
                                                           .directory = visit.folder,
                                                           .body = std::move(body),
                                                           .imports = std::move(expansion.imports),
                                                           .depth = visit.depth},
                                      .priority = visit.priority});
    }
  }

  void Report(std::string_view code, std::string path, std::string message) {
    result_.diagnostics.push_back(Diagnostic{
        .code = std::string(code), .path = std::move(path), .message = std::move(message)});
  }

  // Documents with the same text are one: the copy from the most specific
  // visit (the earliest among equals) stays, in its own position.
  Resolution Finish() {
    std::map<base::Sha256Digest, size_t> keeper;
    for (size_t i = 0; i < candidates_.size(); ++i) {
      auto [it, inserted] = keeper.emplace(base::Sha256(candidates_[i].document.body), i);
      if (!inserted && candidates_[i].priority > candidates_[it->second].priority) it->second = i;
    }
    for (size_t i = 0; i < candidates_.size(); ++i) {
      if (keeper.at(base::Sha256(candidates_[i].document.body)) != i) continue;
      Document document = std::move(candidates_[i].document);
      document.order = static_cast<int>(result_.documents.size());
      result_.documents.push_back(std::move(document));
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
    resolver.VisitFolder(Visit{.folder = folder,
                               .scope = kScopeUser,
                               .boundary = folder,
                               .import_roots = UserImportRoots(folder, home_dir),
                               .names = kMainNames,
                               .depth = -1,
                               .priority = 0});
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
    resolver.VisitFolder(Visit{.folder = chain[i],
                               .scope = i == 0 ? kScopeProject : kScopeAncestor,
                               .boundary = workspace,
                               .import_roots = {workspace},
                               .names = kMainNames,
                               .depth = depth,
                               .priority = 10 + 2 * depth});
    resolver.VisitFolder(Visit{.folder = chain[i],
                               .scope = kScopeLocal,
                               .boundary = workspace,
                               .import_roots = {workspace},
                               .names = kLocalNames,
                               .depth = depth,
                               .priority = 11 + 2 * depth});
  }
  return resolver.Finish();
}

}  // namespace quillmar::instruction
