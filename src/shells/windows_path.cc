#include "shells/windows_path.h"

#include <vector>

#include "base/ascii.h"

namespace quillmar::shells::detail {
namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

std::string WindowsVolumeName(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' && base::IsAsciiAlpha(path[0])) {
    return std::string(path.substr(0, 2));
  }
  // \\server\share
  if (path.size() >= 5 && IsSeparator(path[0]) && IsSeparator(path[1]) && !IsSeparator(path[2])) {
    size_t server = 2;
    while (server < path.size() && !IsSeparator(path[server])) ++server;
    if (server + 1 < path.size()) {
      size_t share = server + 1;
      while (share < path.size() && !IsSeparator(path[share])) ++share;
      if (share > server + 1) return std::string(path.substr(0, share));
    }
  }
  return {};
}

std::string CleanWindowsPath(std::string_view path_in) {
  std::string path(path_in);
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  std::string volume = WindowsVolumeName(path);
  std::string_view rest = std::string_view(path).substr(volume.size());
  if (rest.empty()) {
    if (volume.size() > 2) return volume;  // a bare share
    return volume + ".";
  }
  bool rooted = rest.front() == '\\';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= rest.size()) {
    size_t next = rest.find('\\', i);
    if (next == std::string_view::npos) next = rest.size();
    std::string_view part = rest.substr(i, next - i);
    i = next + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = volume;
  if (rooted) out += '\\';
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '\\';
    out.append(parts[k]);
  }
  if (parts.empty() && !rooted) out += '.';
  return out;
}

std::string JoinWindowsPath(std::initializer_list<std::string_view> elements) {
  std::string joined;
  for (std::string_view element : elements) {
    if (element.empty()) continue;
    if (!joined.empty()) joined += '\\';
    joined.append(element);
  }
  if (joined.empty()) return {};
  return CleanWindowsPath(joined);
}

std::string_view PathFileName(std::string_view path) {
  size_t sep = path.find_last_of("/\\");
  return sep == std::string_view::npos ? path : path.substr(sep + 1);
}

std::string_view PathDirPart(std::string_view path) {
  size_t sep = path.find_last_of("/\\");
  return sep == std::string_view::npos ? std::string_view(".") : path.substr(0, sep);
}

}  // namespace quillmar::shells::detail
