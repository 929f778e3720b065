#include "crash_states.h"

#include <algorithm>
#include <stdexcept>

namespace testing_support {
namespace {

using Kind = FileOperation::Kind;

// The most unsynced changes of names that a state is built from: the pass
// makes a handful between two syncs of its directory.
constexpr size_t kMostPending = 16;

// Drops every name of `inode`: the file is gone from the disk.
void forget(uint64_t inode, DirectoryEntries& entries) {
  std::erase_if(entries, [inode](const auto& entry) { return entry.second == inode; });
}

// Applies one change of names that reached the disk. A removal that took
// its file's last name in the run (`frees`) frees the file on the disk:
// the space it held goes back, whatever names a crash left leading to it,
// so those lead nowhere after the crash.
void apply(const FileOperation& change, bool frees, DirectoryEntries& entries) {
  switch (change.kind) {
    case Kind::kCreate: entries[change.name] = change.inode; break;
    case Kind::kRenameNoReplace:
    case Kind::kRenameReplace: {
      const auto source = entries.find(change.name);
      if (source == entries.end() || source->second != change.inode) return;
      entries.erase(source);
      entries[change.to] = change.inode;
      break;
    }
    case Kind::kRenameExchange: {
      // Only where both names still hold the files they held.
      const auto one = entries.find(change.name);
      const auto other = entries.find(change.to);
      if (one == entries.end() || other == entries.end() || one->second != change.inode ||
          other->second != change.toInode) {
        return;
      }
      std::swap(one->second, other->second);
      break;
    }
    case Kind::kLink: {
      const auto source = entries.find(change.name);
      if (source == entries.end() || source->second != change.inode) return;
      entries[change.to] = change.inode;
      break;
    }
    case Kind::kRemove: {
      if (frees) return forget(change.inode, entries);
      const auto entry = entries.find(change.name);
      if (entry != entries.end() && entry->second == change.inode) entries.erase(entry);
      break;
    }
    default: break;
  }
}

}  // namespace

size_t forEachCrashState(const DurableImage& before, const std::vector<FileOperation>& operations,
                         uint64_t directory, const std::function<void(const CrashState&)>& visit) {
  size_t count = 0;
  std::map<uint64_t, std::string> data = before.data;
  DirectoryEntries synced = before.directories.at(directory);
  // The names as the run left them, every change made, and the removals
  // that took a file's last name.
  DirectoryEntries live = synced;
  std::vector<bool> frees(operations.size(), false);
  std::vector<size_t> pending;  // changes of names since the directory's last sync
  for (size_t prefix = 0; prefix <= operations.size(); ++prefix) {
    if (prefix > 0) {
      const FileOperation& done = operations[prefix - 1];
      if (done.changesNames() && done.directory == directory) {
        apply(done, false, live);
        frees[prefix - 1] = done.kind == Kind::kRemove &&
                            std::none_of(live.begin(), live.end(), [&](const auto& entry) {
                              return entry.second == done.inode;
                            });
      }
      if (done.kind == Kind::kSync) data[done.inode] = done.data;
      if (done.kind == Kind::kSyncDirectory && done.directory == directory) {
        synced = done.entries;
        pending.clear();
      }
      if (done.changesNames() && done.directory == directory) pending.push_back(prefix - 1);
    }
    if (pending.size() > kMostPending) {
      throw std::length_error("more than " + std::to_string(kMostPending) +
                              " changes of names without a sync of the directory");
    }
    for (size_t mask = 0; mask < (size_t{1} << pending.size()); ++mask) {
      CrashState state;
      state.prefix = prefix;
      DirectoryEntries entries = synced;
      for (size_t i = 0; i < pending.size(); ++i) {
        if ((mask >> i) & 1) {
          state.lost.push_back(pending[i]);
        } else {
          apply(operations[pending[i]], frees[pending[i]], entries);
        }
      }
      for (const auto& [name, inode] : entries) {
        const auto held = data.find(inode);
        state.files[name] = held == data.end() ? std::string() : held->second;
      }
      visit(state);
      ++count;
    }
  }
  return count;
}

// Needs the same operations that the state was built from, because the prefix and the lost entries
// are used as indexes without a check.
std::string describeCrash(const CrashState& state, const std::vector<FileOperation>& operations) {
  std::string text = "crash after " + std::to_string(state.prefix) + " of " +
                     std::to_string(operations.size()) + " operations:\n";
  for (size_t i = 0; i < state.prefix; ++i) {
    text += "  " + std::to_string(i) + ". " + operations[i].describe() + "\n";
  }
  text += "lost:";
  if (state.lost.empty()) text += " nothing";
  for (size_t i : state.lost) text += "\n  " + std::to_string(i) + ". " + operations[i].describe();
  text += "\non the disk:";
  if (state.files.empty()) text += " no file";
  for (const auto& [name, bytes] : state.files) {
    text += "\n  " + name + ", " + std::to_string(bytes.size()) + " bytes";
  }
  return text + "\n";
}

}  // namespace testing_support
