/*
 * Mounts a scratch file system in the constructor and unmounts it in the destructor. A step that
 * fails doesn't throw: it leaves mounted_ false and a reason in why_, so callers check mounted()
 * before using the path.
 */
#include "support/scratch_mount.h"

#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>

#include "support/tmux_session.h"

namespace testing_support {
namespace {

constexpr const char* kTmpfsOptions = "size=256m,mode=0755";
constexpr const char* kImageSize = "256M";

bool run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace

const char* nameOf(ScratchKind kind) { return kind == ScratchKind::kTmpfs ? "tmpfs" : "ext4"; }

ScratchMount::ScratchMount(ScratchKind kind) {
  if (geteuid() != 0) {
    why_ = "mounting a file system of the test's own needs root";
    return;
  }
  if (kind == ScratchKind::kTmpfs) {
    mounted_ = mount("tmpfs", path().c_str(), "tmpfs", 0, kTmpfsOptions) == 0;
    if (!mounted_) why_ = "tmpfs mounts are not allowed here";
    return;
  }
  const std::string image = image_.file("ext4.img");
  if (!run("command -v mkfs.ext4")) {
    why_ = "mkfs.ext4 is not installed";
    return;
  }
  // The image is a regular file and not a block device, which mkfs.ext4 accepts without asking
  // only with -F.
  if (!run("truncate -s " + std::string(kImageSize) + " " + shellQuoted(image) +
           " && mkfs.ext4 -q -F " + shellQuoted(image))) {
    why_ = "mkfs.ext4 failed";
    return;
  }
  // mount(8) attaches the image to a free loop device and detaches it
  // when the file system is unmounted.
  mounted_ = run("mount -o loop " + shellQuoted(image) + " " + shellQuoted(path()));
  if (!mounted_) why_ = "no loop device for an ext4 image";
}

ScratchMount::~ScratchMount() {
  // A busy mount is detached lazily. This body runs before mountPoint_ is destroyed, so the
  // directory's removal comes after the unmounting.
  if (mounted_ && umount(path().c_str()) != 0) umount2(path().c_str(), MNT_DETACH);
}

}  // namespace testing_support
