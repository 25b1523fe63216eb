#include "instruction/import_expansion.h"

#include <fmt/format.h>

#include <optional>

#include "base/path.h"
#include "base/text.h"
#include "instruction/confined_read.h"
#include "instruction/paths.h"

namespace quillmar::instruction::detail {
namespace {

constexpr int kMaxImportDepth = 4;

struct ImportPath {
  std::string Path;      // cleaned, absolute
  std::string Boundary;  // absolute form of the import root it lies in
  size_t RootIndex = 0;
  std::string Rejection;  // set when the import may not be read
};

ImportPath Rejected(std::string_view code) {
  ImportPath result;
  result.Rejection = std::string(code);
  return result;
}

// Where an import text points, and whether it may be followed at all.
ImportPath ConfinedImportPath(std::string_view target, const std::string& document_folder,
                              const ImportExpansion& state) {
  std::string path;
  if (target == "~" || target.starts_with("~/") || target.starts_with("~\\")) {
    if (base::TrimSpace(state.HomeDir).empty()) return Rejected(kImportOutsideSource);
    std::string_view rest = target.substr(1);
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    path = base::JoinPath({state.HomeDir, rest});
  } else if (target.starts_with("~")) {
    return Rejected(kImportOutsideSource);
  } else {
    path = base::CleanPath(target);
    if (!base::IsAbsPath(path)) path = base::JoinPath({document_folder, path});
  }
  path = AbsoluteForm(path);

  ImportPath result;
  result.Path = path;
  bool found_root = false;
  for (size_t i = 0; i < state.ImportRoots.size(); ++i) {
    if (Within(path, state.ImportRoots[i])) {
      result.Boundary = AbsoluteForm(state.ImportRoots[i]);
      result.RootIndex = i;
      found_root = true;
      break;
    }
  }
  if (!found_root) return Rejected(kImportOutsideSource);
  base::Result<std::string> resolved = base::EvalSymlinks(path);
  if (resolved && !Within(*resolved, RealForm(result.Boundary))) {
    return Rejected(kImportSymlinkEscape);
  }
  return result;
}

std::string EscapeAttribute(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string ImportLabel(const ImportPath& import) {
  base::Result<std::string> relative = base::RelPath(import.Boundary, import.Path);
  std::string label = relative ? *relative : import.Path;
  if (import.RootIndex > 0) label = base::BaseName(import.Boundary) + "/" + label;
  for (char& c : label) {
    if (c == '\\') c = '/';
  }
  return EscapeAttribute(label);
}

void Report(ImportExpansion& state, std::string_view code, std::string path,
            const std::string& source, int line, std::string message) {
  state.Diagnostics->push_back(Diagnostic{.Code = std::string(code),
                                          .Path = std::move(path),
                                          .SourcePath = source,
                                          .Line = line,
                                          .Message = std::move(message)});
}

std::string RejectedImportMessage(std::string_view what, std::string_view source) {
  return fmt::format("rejected instruction import {} from {}", base::Quote(what),
                     base::Quote(source));
}

}  // namespace

std::string ParseImportTarget(std::string_view line) {
  std::string_view trimmed = base::TrimSpace(line);
  if (trimmed.size() < 2 || trimmed.front() != '@') return {};
  if (trimmed.find_first_of(" \t") != std::string_view::npos) return {};
  std::string_view target = trimmed.substr(1);
  if (target.find_first_of("/\\.") == std::string_view::npos) return {};
  return std::string(target);
}

std::string ExpandImports(std::string_view text, const std::string& document_path, int depth,
                          ImportExpansion& state) {
  if (depth > kMaxImportDepth) return std::string(text);
  const std::string document_folder = base::DirName(document_path);

  std::vector<std::string> lines;
  while (true) {
    size_t end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }

  for (size_t index = 0; index < lines.size(); ++index) {
    std::string& line = lines[index];
    const int line_number = static_cast<int>(index) + 1;
    const std::string target = ParseImportTarget(line);
    if (target.empty()) continue;

    ImportPath import = ConfinedImportPath(target, document_folder, state);
    if (!import.Rejection.empty()) {
      Report(state, import.Rejection, target, document_path, line_number,
             RejectedImportMessage(target, document_path));
      line += "  <!-- rejected: " + import.Rejection + " -->";
      continue;
    }

    ConfinedText read = ReadConfined(import.Path, import.Boundary, kImportSymlinkEscape);
    if (!read.Rejection.empty()) {
      Report(state, read.Rejection, import.Path, document_path, line_number,
             RejectedImportMessage(import.Path, document_path));
      line += "  <!-- rejected: " + read.Rejection + " -->";
      continue;
    }
    if (read.TooLarge) {
      Report(state, kDocumentTooLarge, import.Path, document_path, line_number,
             fmt::format("instruction document {} is larger than {} bytes",
                         base::Quote(import.Path), kMaxDocumentBytes));
      continue;
    }
    if (!read.Found) {
      Report(state, kImportUnreadable, import.Path, document_path, line_number,
             fmt::format("instruction import {} could not be read", base::Quote(import.Path)));
      continue;
    }

    const std::string identity = PhysicalIdentity(import.Path, /*opened=*/true);
    if (state.Expanding.contains(identity)) {
      Report(state, kImportCycle, import.Path, document_path, line_number,
             fmt::format("instruction import cycle from {} to {}", base::Quote(document_path),
                         base::Quote(import.Path)));
      line += "  <!-- skipped: import cycle -->";
      continue;
    }
    if (state.Expanded.contains(identity)) {
      line += "  <!-- skipped: duplicate import -->";
      continue;
    }
    state.Expanding.insert(identity);
    std::string nested = ExpandImports(read.Text, import.Path, depth + 1, state);
    state.Expanding.erase(identity);
    state.Expanded.insert(identity);
    state.Imports.push_back(Import{.Path = import.Path, .SourcePath = document_path});
    line = fmt::format("<instruction-import path=\"{}\">\n{}\n</instruction-import>",
                       ImportLabel(import), nested);
  }

  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace quillmar::instruction::detail
