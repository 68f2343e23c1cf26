// A small tmpfs over a folder while the object lives: the disk that fills up,
// or goes with everything on it. Only root may mount one; mounted() says
// whether it is there.
#pragma once

#include <sys/mount.h>

#include <string>

namespace testing_support {

class MountedTmpfs {
 public:
  // `options` as mount(8) takes them, e.g. "size=3m".
  MountedTmpfs(const std::string& folder, const std::string& options) : at_(folder) {
    mounted_ = ::mount("tavu-test", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
  }
  ~MountedTmpfs() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  MountedTmpfs(const MountedTmpfs&) = delete;
  MountedTmpfs& operator=(const MountedTmpfs&) = delete;

  bool mounted() const { return mounted_; }

 private:
  std::string at_;
  bool mounted_ = false;
};

}  // namespace testing_support
