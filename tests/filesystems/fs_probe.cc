// Asks the file system under a directory which of the calls that replacing a
// log relies on it supports, and prints one line per answer: what was asked,
// then "ok", "no" or the errno name of the refusal, with details after.
//   fs_probe DIR
// It works on files of its own in DIR, named .probe-*, and removes them.
#include <fcntl.h>
#include <linux/fs.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace {

// Runs a fixed chain of probes, each making real calls on small files and printing through say.
// The probes share this descriptor, and names are resolved against it, so the working directory
// does not matter. Their order counts, because each takes over the files the last one left:
// .probe-a serves the owner, lease and link probes, becomes .probe-b in the rename probe, and is
// then swapped with and renamed over .probe-c. The size probe starts again with a new .probe-a.
int directory = -1;

// strerrorname_np gives null for a number it does not know, and the number itself is then printed.
std::string errorName(int error) {
  const char* name = strerrorname_np(error);
  return name ? name : "errno " + std::to_string(error);
}

// Flushed line by line, so the answers so far are already out if a later call hangs. The column is
// as wide as the longest label, 28 characters.
void say(const char* what, const std::string& answer, const std::string& detail = "") {
  std::printf("%-28s %s%s%s\n", what, answer.c_str(), detail.empty() ? "" : "  ", detail.c_str());
  std::fflush(stdout);
}

// "ok" when the call returned 0 or more, else the name of its errno.
std::string outcome(long result) { return result >= 0 ? "ok" : errorName(errno); }

// On failure the status is not filled in; callers that ignore the result pass a zeroed one, which
// then matches no real file.
bool statName(const char* name, struct stat& status) {
  return fstatat(directory, name, &status, AT_SYMLINK_NOFOLLOW) == 0;
}

std::string identity(const struct stat& status) {
  return "dev " + std::to_string(status.st_dev) + " ino " + std::to_string(status.st_ino) +
         " size " + std::to_string(status.st_size) + " mtime " +
         std::to_string(status.st_mtim.tv_sec) + "." + std::to_string(status.st_mtim.tv_nsec);
}

// An inode number is unique only within one device, so both must agree.
bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Leaves the inode out on purpose: a file system that renumbers a file on rename can still keep
// these facts, and the two answers are printed apart.
bool sameFacts(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

int renameFlags(const char* from, const char* to, unsigned flags) {
  return static_cast<int>(syscall(SYS_renameat2, directory, from, directory, to, flags));
}

// O_EXCL makes a leftover name an error, which is why main clears the names first. The caller owns
// the descriptor returned; a short write counts as failure and leaves the name behind for
// removeAll.
int createFile(const char* name, const std::string& contents) {
  int file = openat(directory, name, O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0640);
  if (file < 0) return -1;
  if (write(file, contents.data(), contents.size()) != static_cast<ssize_t>(contents.size())) {
    close(file);
    return -1;
  }
  return file;
}

// A failure comes back as text in angle brackets, so it shows up in the detail where the contents
// would stand.
std::string contentsOf(const char* name) {
  int file = openat(directory, name, O_RDONLY | O_CLOEXEC);
  if (file < 0) return "<" + errorName(errno) + ">";
  char buffer[256];
  ssize_t count = read(file, buffer, sizeof buffer);
  close(file);
  return count < 0 ? "<read failed>" : std::string(buffer, static_cast<std::size_t>(count));
}

// Each name a probe creates must be listed here, or it would outlive the run.
const char* const kNames[] = {".probe-a", ".probe-b", ".probe-c", ".probe-d", ".probe-link"};

void removeAll() {
  for (const char* name : kNames) unlinkat(directory, name, 0);
}

// Reads the status back after each change, since a file system may accept a call and yet not apply
// it. Mode and owner are put back for the probes that follow.
void probeOwnerAndMode(int file) {
  struct stat before {};
  fstat(file, &before);
  say("fchmod same mode", outcome(fchmod(file, before.st_mode & 07777)));
  int changed = fchmod(file, 0600);
  struct stat after {};
  fstat(file, &after);
  // The mode is printed in decimal, so 0600 shows as 384.
  say("fchmod 0600", outcome(changed), "mode now " + std::to_string(after.st_mode & 0777));
  fchmod(file, before.st_mode & 07777);
  say("fchown same owner", outcome(fchown(file, before.st_uid, before.st_gid)));
  changed = fchown(file, 4321, 4321);
  fstat(file, &after);
  say("fchown other owner", outcome(changed), "uid now " + std::to_string(after.st_uid));
  // Printed only on failure; the -1 makes outcome name the errno that this fchown has just set.
  if (fchown(file, before.st_uid, before.st_gid) != 0) say("fchown back", outcome(-1));
}

void probeLeases() {
  // A read lease is granted only on a descriptor opened for reading alone, and a write lease only
  // when no other descriptor is open, so each gets its own open and close.
  int reading = openat(directory, ".probe-a", O_RDONLY | O_CLOEXEC);
  say("F_SETLEASE read", outcome(fcntl(reading, F_SETLEASE, F_RDLCK)));
  fcntl(reading, F_SETLEASE, F_UNLCK);
  close(reading);
  int writing = openat(directory, ".probe-a", O_WRONLY | O_CLOEXEC);
  say("F_SETLEASE write", outcome(fcntl(writing, F_SETLEASE, F_WRLCK)));
  fcntl(writing, F_SETLEASE, F_UNLCK);
  close(writing);
}

void probeLink() {
  struct stat original {
  }, linked{};
  statName(".probe-a", original);
  int result = linkat(directory, ".probe-a", directory, ".probe-link", 0);
  std::string detail;
  // Looks at the link only after success, so that a refused linkat still has its own errno when
  // outcome reads it.
  if (result == 0 && statName(".probe-link", linked))
    detail = sameFile(original, linked) ? "same inode" : "other inode " + identity(linked);
  say("linkat", outcome(result), detail);
  unlinkat(directory, ".probe-link", 0);
}

// Renames .probe-a to .probe-b while it is open, then reports whether its
// inode number held under the new name, through the open descriptor and
// after a reopen.
void probeRenameIdentity(int file) {
  struct stat before {};
  fstat(file, &before);
  int result = renameFlags(".probe-a", ".probe-b", RENAME_NOREPLACE);
  say("RENAME_NOREPLACE", outcome(result));
  // Falls back step by step: without the flag, then with the file closed, to tell a missing flag
  // from a refusal to rename an open file.
  if (result != 0) {
    result = renameat(directory, ".probe-a", directory, ".probe-b");
    say("rename, file open", outcome(result));
    if (result != 0) {
      close(file);
      // Marks the descriptor as gone, so the comparison through the open file is left out below.
      file = -1;
      result = renameat(directory, ".probe-a", directory, ".probe-b");
      say("rename, file closed", outcome(result));
      if (result != 0) return;
    }
  }
  struct stat named {
  }, through{}, reopened{};
  statName(".probe-b", named);
  say("ino across rename", sameFile(before, named) ? "ok" : "no",
      identity(before) + " -> " + identity(named));
  say("dev/size/mtime across rename", sameFacts(before, named) ? "ok" : "no");
  if (file >= 0) {
    fstat(file, &through);
    say("fstat open fd = new name", sameFile(through, named) ? "ok" : "no",
        "fd " + identity(through));
    close(file);
  }
  int again = openat(directory, ".probe-b", O_RDONLY | O_CLOEXEC);
  fstat(again, &reopened);
  close(again);
  say("ino across reopen", sameFile(named, reopened) ? "ok" : "no", identity(reopened));
  // A control for the answers above: if all files showed the same inode number, a match across the
  // rename would prove nothing. Both files exist at once, so a reused number cannot confuse it.
  struct stat other {};
  int second = createFile(".probe-d", "other");
  fstat(second, &other);
  close(second);
  say("distinct ino per file", other.st_ino != named.st_ino ? "ok" : "no",
      std::to_string(named.st_ino) + " vs " + std::to_string(other.st_ino));
}

void probeRenames() {
  int existing = createFile(".probe-c", "ccc");
  close(existing);
  // The target exists, so EEXIST is the good answer here and success means the flag was ignored.
  int result = renameFlags(".probe-b", ".probe-c", RENAME_NOREPLACE);
  say("NOREPLACE onto existing", result == 0 ? "REPLACED" : errorName(errno),
      "contents of target " + contentsOf(".probe-c"));
  // With "aaa" in b and "ccc" in c, a true swap prints b=ccc c=aaa.
  result = renameFlags(".probe-b", ".probe-c", RENAME_EXCHANGE);
  std::string detail;
  if (result == 0) detail = "b=" + contentsOf(".probe-b") + " c=" + contentsOf(".probe-c");
  say("RENAME_EXCHANGE", outcome(result), detail);
  // Back over a name that is open, as a restore renames the backup over the
  // new log it still holds.
  int open = openat(directory, ".probe-c", O_RDONLY | O_CLOEXEC);
  // After a swap this brings "ccc" back to the target; if the swap was refused, the target ends as
  // "aaa".
  result = renameat(directory, ".probe-b", directory, ".probe-c");
  say("rename over open target", outcome(result), "target now " + contentsOf(".probe-c"));
  close(open);
  // Opened afresh, because the earlier descriptor belonged to the file that the rename replaced.
  open = openat(directory, ".probe-c", O_RDONLY | O_CLOEXEC);
  say("unlink open file", outcome(unlinkat(directory, ".probe-c", 0)));
  close(open);
}

void probeSizeAndTime() {
  int file = createFile(".probe-a", "");
  struct stat first {
  }, second{};
  fstat(file, &first);
  // Gives a file system with coarse timestamps time to move on, so an unchanged mtime is not just
  // two calls within one tick.
  usleep(20000);
  std::string text(5000, 'x');
  ssize_t written = write(file, text.data(), text.size());
  fstat(file, &second);
  struct stat named {};
  statName(".probe-a", named);
  // Asked through both the descriptor and the name, as the two could disagree; a failed write
  // gives -1, which equals no size.
  say("size after write", second.st_size == written && named.st_size == written ? "ok" : "no",
      "fd " + std::to_string(second.st_size) + " name " + std::to_string(named.st_size));
  say("mtime moves on write",
      second.st_mtim.tv_sec != first.st_mtim.tv_sec ||
              second.st_mtim.tv_nsec != first.st_mtim.tv_nsec
          ? "ok"
          : "no",
      std::to_string(first.st_mtim.tv_sec) + "." + std::to_string(first.st_mtim.tv_nsec) + " -> " +
          std::to_string(second.st_mtim.tv_sec) + "." + std::to_string(second.st_mtim.tv_nsec));
  say("fsync file", outcome(fsync(file)));
  say("ftruncate", outcome(ftruncate(file, 10)));
  close(file);
  unlinkat(directory, ".probe-a", 0);
}

}  // namespace

// Exits with 2 for wrong usage and 1 when the directory cannot be opened or the first file cannot
// be made. Refusals found by the probes are answers, so the exit code is still 0.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fs_probe DIR\n");
    return 2;
  }
  directory = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) {
    std::fprintf(stderr, "fs_probe: %s: %s\n", argv[1], strerror(errno));
    return 1;
  }
  removeAll();
  say("fsync directory", outcome(fsync(directory)));
  // Such a file has no name, so closing it is enough to remove it.
  int temporary = openat(directory, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  say("O_TMPFILE", outcome(temporary));
  if (temporary >= 0) close(temporary);
  int file = createFile(".probe-a", "aaa");
  say("O_CREAT|O_EXCL", outcome(file));
  if (file < 0) return 1;
  probeOwnerAndMode(file);
  close(file);
  // A write lease needs the file open nowhere else.
  probeLeases();
  probeLink();
  // Hands the descriptor over: the probe closes it on each of its paths.
  probeRenameIdentity(openat(directory, ".probe-a", O_RDONLY | O_CLOEXEC));
  probeRenames();
  probeSizeAndTime();
  removeAll();
  return 0;
}
