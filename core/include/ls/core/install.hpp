#pragma once
// Where an installed program finds its content. `cmake --install` puts the programs in
// <prefix>/bin and the content in <prefix>/share/longshot/content (the relative way between the
// two is fixed when the build is configured), so a program finds its content from its own
// location wherever the prefix is; a program run from the build tree uses the source tree's.
#include <string>
#include <string_view>

namespace ls {

/// The content folder beside the running program's installed layout (it must hold a
/// project.json); empty when the program does not run from an installed copy.
std::string installedContentDir();

/// installedContentDir() when there is one, else `buildTree` (the source tree's content).
std::string defaultContentDir(std::string_view buildTree);

}  // namespace ls
