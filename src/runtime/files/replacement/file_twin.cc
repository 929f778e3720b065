#include "file_twin.h"

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/files/names/error_mapping.h"

namespace runtime::files::detail {
namespace {

// The access ACL is an attribute like the others; setting it changes the
// group bits of the mode to its mask, and a change of mode changes the
// mask back, so the mode is set last.
const std::string kAccessAcl = "system.posix_acl_access";
// The powers a program file runs with; a write or a change of owner
// removes it, so it is given once the data is in.
const std::string kCapability = "security.capability";

constexpr uint32_t kLockedFlags = inode_flags::kImmutable | inode_flags::kAppendOnly;
// The flags copied: those an owner sets on a file and the file system
// keeps for it. Immutable and append-only never reach a copy (an original
// with them is refused); the bits of the file system's own (extents,
// inline data, encryption) stay as it made them.
constexpr uint32_t kCopiedFlags = inode_flags::kSecureDelete | inode_flags::kUndelete |
                                  inode_flags::kCompress | inode_flags::kSynchronous |
                                  inode_flags::kNoDump | inode_flags::kNoAccessTime |
                                  inode_flags::kNoCompress | inode_flags::kDataJournal |
                                  inode_flags::kNoTailMerge | inode_flags::kNoCopyOnWrite;

// The error for a detail the system would not give the copy. A full or
// failing disk is told as such; anything else is a refusal.
ErrorNumber refused(SystemError error) {
  switch (error) {
    case SystemError::kNoSpace:
    case SystemError::kIo:
    case SystemError::kInterrupted: return errorFor(Operation::kTransfer, error);
    default: return errors::kPermissionDenied;
  }
}

// The error for a detail of the original that could not be read.
ErrorNumber unreadable(SystemError error) { return errorFor(Operation::kTransfer, error); }

// Whether `error` says the file has no such attribute, or the file system
// keeps none of its namespace: either way there is none.
bool absent(SystemError error) {
  return error == SystemError::kNotFound || error == SystemError::kNotSupported;
}

// The names of a file's attributes, none where the file system keeps none.
SystemError attributeNames(int handle, std::vector<std::string>& names) {
  names.clear();
  const SystemError error = fileSystem().listAttributes(handle, names);
  return error == SystemError::kNotSupported ? SystemError::kNone : error;
}

// The names of a file's attributes, `listed` cleared where the file system
// cannot list them.
[[nodiscard]] std::optional<ErrorNumber> listAttributes(int handle, std::vector<std::string>& names,
                                                        bool& listed) {
  names.clear();
  const SystemError error = fileSystem().listAttributes(handle, names);
  listed = error == SystemError::kNone;
  if (listed || error == SystemError::kNotSupported) return std::nullopt;
  return unreadable(error);
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Owner and group, each only where it differs: a file system without
// owners may refuse a change it has no need of.
[[nodiscard]] std::optional<ErrorNumber> takeOwner(int copy, const FileInfo& originalInfo,
                                                   const FileInfo* copyInfo) {
  FileInfo now;
  if (copyInfo != nullptr) {
    now = *copyInfo;
  } else if (SystemError error = fileSystem().handleInfo(copy, now); error != SystemError::kNone) {
    return unreadable(error);
  }
  if (now.owner == originalInfo.owner && now.group == originalInfo.group) return std::nullopt;
  if (SystemError error = fileSystem().setOwner(copy, originalInfo.owner, originalInfo.group);
      error != SystemError::kNone) {
    return refused(error);
  }
  return std::nullopt;
}

// Gives `copy` the value `original` has for `name`, unless it has it
// already (a label the system gave the new file, say): a run that may not
// set an attribute still keeps it.
[[nodiscard]] std::optional<ErrorNumber> takeAttribute(int original, int copy,
                                                       const std::string& name) {
  std::string value;
  if (SystemError error = fileSystem().getAttribute(original, name, value);
      error != SystemError::kNone) {
    if (absent(error)) return std::nullopt;  // gone since it was listed
    return unreadable(error);
  }
  std::string current;
  if (fileSystem().getAttribute(copy, name, current) == SystemError::kNone && current == value) {
    return std::nullopt;
  }
  if (SystemError error = fileSystem().setAttribute(copy, name, value);
      error != SystemError::kNone && error != SystemError::kNotSupported) {
    return refused(error);
  }
  return std::nullopt;
}

[[nodiscard]] std::optional<ErrorNumber> takeAttributes(int original, int copy) {
  std::vector<std::string> wanted;
  if (SystemError error = attributeNames(original, wanted); error != SystemError::kNone) {
    return unreadable(error);
  }
  std::vector<std::string> present;
  if (SystemError error = attributeNames(copy, present); error != SystemError::kNone) {
    return unreadable(error);
  }
  // What the new file was given that the original lacks goes first: the
  // ACL a directory's default ACL passes on, a label of the system's.
  for (const std::string& name : present) {
    if (contains(wanted, name)) continue;
    if (SystemError error = fileSystem().removeAttribute(copy, name);
        error != SystemError::kNone && !absent(error)) {
      return refused(error);
    }
  }
  for (const std::string& name : wanted) {
    if (name == kCapability) continue;  // given by completeTwin()
    if (std::optional<ErrorNumber> error = takeAttribute(original, copy, name)) return error;
  }
  return std::nullopt;
}

// The copied flags of `original`, the copy's own bits of the file system
// as they are.
[[nodiscard]] std::optional<ErrorNumber> takeFlags(uint32_t originalFlags, int copy) {
  uint32_t flags = 0;
  if (SystemError error = fileSystem().getInodeFlags(copy, flags); error != SystemError::kNone) {
    return error == SystemError::kNotSupported ? std::nullopt
                                               : std::optional<ErrorNumber>(unreadable(error));
  }
  const uint32_t wanted = (flags & ~kCopiedFlags) | (originalFlags & kCopiedFlags);
  if (wanted == flags) return std::nullopt;
  if (SystemError error = fileSystem().setInodeFlags(copy, wanted); error != SystemError::kNone) {
    return refused(error);
  }
  return std::nullopt;
}

// Whether both files have the same value for `name`, or neither has one.
[[nodiscard]] std::optional<ErrorNumber> checkSame(int original, int copy,
                                                   const std::string& name) {
  std::string expected;
  const SystemError had = fileSystem().getAttribute(original, name, expected);
  if (had != SystemError::kNone && !absent(had)) return unreadable(had);
  std::string actual;
  const SystemError has = fileSystem().getAttribute(copy, name, actual);
  if (has != SystemError::kNone && !absent(has)) return unreadable(has);
  const bool same = had == SystemError::kNone ? has == SystemError::kNone && actual == expected
                                              : has != SystemError::kNone;
  if (!same) return errors::kPermissionDenied;
  return std::nullopt;
}

}  // namespace

std::optional<ErrorNumber> beginTwin(int original, const FileInfo& originalInfo, int copy,
                                     const FileInfo* copyInfo) {
  uint32_t originalFlags = 0;
  const SystemError flagged = fileSystem().getInodeFlags(original, originalFlags);
  if (flagged != SystemError::kNone && flagged != SystemError::kNotSupported) {
    return unreadable(flagged);
  }
  // Such a file may not be renamed or removed: it is not the run's to
  // replace.
  if ((originalFlags & kLockedFlags) != 0) return errors::kPathFileAccessError;
  // The owner first: a change of owner clears what it would clear after
  // the attributes were given.
  if (std::optional<ErrorNumber> error = takeOwner(copy, originalInfo, copyInfo)) return error;
  if (std::optional<ErrorNumber> error = takeAttributes(original, copy)) return error;
  if (flagged == SystemError::kNone) return takeFlags(originalFlags, copy);
  return std::nullopt;
}

std::optional<ErrorNumber> completeTwin(int original, const FileInfo& originalInfo, int copy) {
  FileInfo now;
  if (SystemError error = fileSystem().handleInfo(copy, now); error != SystemError::kNone) {
    return unreadable(error);
  }
  // A write by a run without the power to keep set-id bits clears them.
  // With an access ACL, the group bits set here are its mask, which the
  // original's mode holds too.
  if (now.mode != originalInfo.mode) {
    if (SystemError error = fileSystem().setMode(copy, originalInfo.mode);
        error != SystemError::kNone) {
      return refused(error);
    }
  }
  // What each file has is listed once: the capability and the ACL are
  // then read only where one of them has it. Where either file cannot be
  // list none, both are asked for each.
  std::vector<std::string> had;
  std::vector<std::string> has;
  bool listed = false;
  if (std::optional<ErrorNumber> error = listAttributes(original, had, listed)) return error;
  const auto mayHave = [&](const std::vector<std::string>& names, const std::string& name) {
    return !listed || contains(names, name);
  };
  if (mayHave(had, kCapability)) {
    if (std::optional<ErrorNumber> error = takeAttribute(original, copy, kCapability)) return error;
  }
  // The system may drop what it was asked for without a word (a set-group-id
  // bit for a group the run is not in): the copy is checked as it is now.
  bool copyListed = false;
  if (listed) {
    if (std::optional<ErrorNumber> error = listAttributes(copy, has, copyListed)) return error;
  }
  for (const std::string& name : {kAccessAcl, kCapability}) {
    if (listed && copyListed) {
      if (!contains(had, name) && !contains(has, name)) continue;  // neither has it
      if (contains(had, name) != contains(has, name)) return errors::kPermissionDenied;
    }
    if (std::optional<ErrorNumber> error = checkSame(original, copy, name)) return error;
  }
  if (SystemError error = fileSystem().handleInfo(copy, now); error != SystemError::kNone) {
    return unreadable(error);
  }
  if (now.owner != originalInfo.owner || now.group != originalInfo.group) {
    return errors::kPermissionDenied;
  }
  // A file system that makes up the permission bits from what its volume
  // or server keeps (an SMB share's file attributes, say) reads back what
  // it makes of them; the old file's bits were made up the same way.
  if (now.mode != originalInfo.mode && !fileSystem().mapsPermissions(copy)) {
    return errors::kPermissionDenied;
  }
  return std::nullopt;
}

}  // namespace runtime::files::detail
