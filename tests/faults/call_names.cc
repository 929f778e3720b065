/*
 * Translates system call names both ways through one table of pairs, each function searching the
 * column the other returns, and hands back unchanged a name that the table does not hold.
 */
#include "faults/call_names.h"

#include <array>
#include <utility>

namespace faults {
namespace {

// The tests' name and the traced one, where they differ.
#if defined(__i386__) || (defined(__arm__) && !defined(__aarch64__))
constexpr std::array<std::pair<const char*, const char*>, 6> kRenamed{{
    {"fcntl", "fcntl64"},
    {"lseek", "_llseek"},
    {"ftruncate", "ftruncate64"},
    {"fstatfs", "fstatfs64"},
    {"fstat", "fstat64"},
    {"newfstatat", "fstatat64"},
}};
#else
// With no pairs, both loops below run zero times and names pass through as they are.
constexpr std::array<std::pair<const char*, const char*>, 0> kRenamed{};
#endif

}  // namespace

std::string commonCallName(const std::string& traced) {
  for (const auto& [common, native] : kRenamed) {
    if (traced == native) return common;
  }
  return traced;
}

std::string tracedCallName(const std::string& common) {
  for (const auto& [name, native] : kRenamed) {
    if (common == name) return native;
  }
  return common;
}

}  // namespace faults
