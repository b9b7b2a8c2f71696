// The installed content folder, found from the running program's path.
#include "ls/core/install.hpp"

#include <filesystem>
#include <system_error>

#ifndef LONGSHOT_INSTALLED_CONTENT
#define LONGSHOT_INSTALLED_CONTENT "../share/longshot/content"
#endif

namespace ls {

std::string installedContentDir() {
#if defined(__linux__)
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return {};
  // The macro is relative to the program's own folder, and the ".." is folded by text alone:
  // /opt/x/bin/prog gives /opt/x/share/longshot/content.
  const fs::path dir = (exe.parent_path() / LONGSHOT_INSTALLED_CONTENT).lexically_normal();
  // A folder counts as content only when project.json is a regular file in it; otherwise the empty
  // result makes defaultContentDir use buildTree.
  if (!fs::is_regular_file(dir / "project.json", ec)) return {};
  return dir.string();
#else
  return {};
#endif
}

std::string defaultContentDir(std::string_view buildTree) {
  std::string installed = installedContentDir();
  return installed.empty() ? std::string(buildTree) : installed;
}

}  // namespace ls
