#pragma once
// UniqueDir: sole owner of one directory stream (opendir, fdopendir); closes it when dropped.
#include <dirent.h>

#include <memory>

namespace kestrano {

struct DirCloser {
  void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

}  // namespace kestrano
