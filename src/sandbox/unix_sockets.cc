#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/path.h"
#include "sandbox/confinement_steps.h"
#include "sandbox/write_path.h"

namespace quillmar::sandbox::detail {

std::vector<std::string> BoundUnixSockets() {
  std::ifstream table("/proc/net/unix");
  std::vector<std::string> out;
  std::string line;
  std::getline(table, line);  // the header
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string skipped;
    for (int i = 0; i < 7 && fields >> skipped; ++i) {
    }
    std::string path;
    std::getline(fields >> std::ws, path);
    // Abstract names start with "@" and have no file to cover; Landlock's
    // scope keeps them inside the tree.
    if (path.empty() || path[0] != '/') continue;
    base::Result<std::string> real = base::EvalSymlinks(path);
    if (!real) continue;
    struct stat st {};
    if (::lstat(real->c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    if (std::find(out.begin(), out.end(), *real) == out.end()) out.push_back(*real);
  }
  return out;
}

std::vector<std::string> SocketsToCover(const std::vector<std::string>& sockets,
                                        const std::vector<std::string>& write_roots,
                                        const std::vector<std::string>& allowed) {
  std::vector<std::string> out;
  for (const std::string& socket : sockets) {
    bool reachable = false;
    for (const std::string& root : write_roots) reachable = reachable || PathWithin(root, socket);
    for (const std::string& named : allowed) reachable = reachable || socket == named;
    if (!reachable) out.push_back(socket);
  }
  return out;
}

}  // namespace quillmar::sandbox::detail
