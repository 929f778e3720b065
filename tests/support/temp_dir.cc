#include "support/temp_dir.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testing_support {

TempDir::TempDir(bool enter, const std::string& base) {
  const char* fromEnvironment = std::getenv("TMPDIR");
  std::string root = base;
  if (root.empty()) root = fromEnvironment && *fromEnvironment ? fromEnvironment : "/tmp";
  std::string pattern = root + "/praven-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  if (enter) {
    previous_ = std::filesystem::current_path().string();
    std::filesystem::current_path(path_);
  }
}

TempDir::~TempDir() {
  std::error_code ignored;
  if (!previous_.empty()) std::filesystem::current_path(previous_, ignored);
  makeRemovable();
  std::filesystem::remove_all(path_, ignored);
}

void TempDir::clear() const {
  makeRemovable();
  std::error_code ignored;
  for (auto it = std::filesystem::directory_iterator(path_, ignored);
       it != std::filesystem::directory_iterator(); it.increment(ignored))
    std::filesystem::remove_all(it->path(), ignored);
}

// A directory that a test made read-only is made the owner's to empty
// again before the tree is removed. Only directories need it (removing a
// name takes rights on its directory, never on the file), and only real
// ones: a symbolic link that a test left, to /dev/null say, is never
// followed, since a change of mode through it would land on its target,
// outside this directory. The iterator does not enter linked directories,
// and remove_all removes a link, not what it names.
void TempDir::makeRemovable() const {
  std::error_code ignored;
  std::filesystem::permissions(
      path_, std::filesystem::perms::owner_all,
      std::filesystem::perm_options::add | std::filesystem::perm_options::nofollow, ignored);
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->symlink_status(ignored).type() != std::filesystem::file_type::directory) continue;
    std::filesystem::permissions(
        it->path(), std::filesystem::perms::owner_all,
        std::filesystem::perm_options::add | std::filesystem::perm_options::nofollow, ignored);
  }
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

void appendFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot append to " + path);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::optional<std::string> readIfThere(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool fileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

}  // namespace testing_support
