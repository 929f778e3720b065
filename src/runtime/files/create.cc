// Creating a new file for writing in place of one moved aside.
#include "channel_table.h"
#include "error_mapping.h"
#include "files.h"
#include "move_record.h"
#include "open_channel.h"
#include "runtime/platform/platform.h"

namespace runtime::files {
namespace {

// Gives the new file the owner, group and permission bits of `like`, each
// only where it differs: a file system without owners or modes may refuse
// a change it has no need of.
std::optional<ErrorNumber> takeOwnerAndMode(int handle, const FileInfo& now, const FileInfo& like) {
  // The owner first: a change of owner may clear the mode's set-id bits,
  // so the mode is set again after one.
  const bool newOwner = now.owner != like.owner || now.group != like.group;
  if (newOwner && platform().setOwner(handle, like.owner, like.group) != SystemError::kNone) {
    return errors::kPermissionDenied;
  }
  if (newOwner || now.mode != like.mode) {
    if (platform().setMode(handle, like.mode) != SystemError::kNone) {
      return errors::kPermissionDenied;
    }
  }
  return std::nullopt;
}

}  // namespace

void createForWriting(std::string_view name, int16_t channel, int16_t like,
                      std::source_location where) {
  size_t bufferSize = 0;
  detail::ResolvedName file =
      detail::checkedOpen(name, channel, kDefaultRecordLength, bufferSize, where);
  const detail::Channel* model =
      &detail::channelIn(like, detail::Mode::kReading, errors::kBadFileMode, where);
  // Owner, group and mode come from the file actually read, never from
  // another look-up of a name.
  FileInfo likeInfo;
  if (SystemError error = platform().handleInfo(model->handle, likeInfo);
      error != SystemError::kNone) {
    detail::raiseFor(detail::Operation::kTransfer, error, {}, where);
  }

  int handle = -1;
  if (SystemError error = platform().createExclusive(file.directory, file.local, handle);
      error != SystemError::kNone) {
    detail::raiseFor(detail::Operation::kOpenForWriting, error, file.absolute, where);
  }
  // The file is this run's from here on, even when the system cannot say
  // which it is: a stop puts the moved file back over it.
  FileInfo created;
  const SystemError described = platform().handleInfo(handle, created);
  detail::noteCreated(file, described == SystemError::kNone ? &created : nullptr);
  std::optional<ErrorNumber> error;
  if (described != SystemError::kNone) {
    error = detail::errorFor(detail::Operation::kTransfer, described);
  } else {
    error = takeOwnerAndMode(handle, created, likeInfo);
  }
  if (!error) error = detail::trySyncDirectoryOf(file);
  if (error) {
    platform().close(handle);
    raise(*error, where);
  }
  detail::install(channel, detail::Mode::kWriting, handle, std::move(file.absolute), bufferSize,
                  where);
  detail::findChannel(channel)->oldContentsPending = false;  // a new file has none
}

}  // namespace runtime::files
