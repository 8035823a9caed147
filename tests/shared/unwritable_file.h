#pragma once
// A file that this process can read but not write, as a file of mode 0444, or one that another user
// owns, is to a user: mode 0444 for a user; for root, which writes whatever the mode says, the
// immutable attribute (the file system must keep it: ext4, XFS, Btrfs). Writable again once undone
// or out of scope.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace echoplot::test {

class TUnwritableFile {
 public:
  explicit TUnwritableFile(std::string path) : FPath(std::move(path)) {
    if (::geteuid() != 0) {
      struct stat info {};
      if (::stat(FPath.c_str(), &info) != 0 || ::chmod(FPath.c_str(), 0444) != 0) {
        FUnavailable = std::string("chmod: ") + std::strerror(errno);
        return;
      }
      FMode = info.st_mode & 07777;
      FDone = true;
      return;
    }
    FUnavailable = SetImmutable(true);
    FImmutable = FDone = FUnavailable.empty();
  }
  ~TUnwritableFile() { Undo(); }
  TUnwritableFile(const TUnwritableFile&) = delete;
  TUnwritableFile& operator=(const TUnwritableFile&) = delete;

  // Why the file could not be made unwritable; empty when it is.
  const std::string& Unavailable() const { return FUnavailable; }
  // What was done, for messages.
  const char* How() const { return FImmutable ? "the immutable attribute" : "mode 0444"; }

  void Undo() {
    if (!FDone) return;
    FDone = false;
    if (FImmutable)
      SetImmutable(false);
    else
      ::chmod(FPath.c_str(), FMode);
  }

 private:
  std::string SetImmutable(bool on) {
    const int fd = ::open(FPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::string("open: ") + std::strerror(errno);
    int flags = 0;
    std::string error;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
      error = std::string("the file system keeps no attributes: ") + std::strerror(errno);
    } else {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0)
        error = std::string("the immutable attribute is refused: ") + std::strerror(errno);
    }
    ::close(fd);
    return error;
  }

  std::string FPath;
  std::string FUnavailable;
  mode_t FMode = 0644;
  bool FImmutable = false;
  bool FDone = false;
};

}  // namespace echoplot::test
