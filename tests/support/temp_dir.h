// A fresh directory under the system's temporary directory, removed with
// its contents at the end of the scope; optionally the current directory
// for that time.
#pragma once

#include <optional>
#include <string>

namespace testing_support {

class TempDir {
 public:
  // Under `base`, or $TMPDIR (/tmp when unset) when `base` is empty.
  explicit TempDir(bool enter = false, const std::string& base = {});
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] std::string file(const std::string& name) const { return path_ + "/" + name; }

  // Removes everything in the directory, as the end of the scope does, and
  // keeps the directory: for a test that starts again in it.
  void clear() const;

 private:
  void makeRemovable() const;

  std::string path_;
  std::string previous_;
};

// Whole-file helpers for fixtures.
void writeFile(const std::string& path, const std::string& bytes);
void appendFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);
// The file's bytes, or nullopt when it cannot be read (most often: it is
// not there).
std::optional<std::string> readIfThere(const std::string& path);
bool fileExists(const std::string& path);

}  // namespace testing_support
