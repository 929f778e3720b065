/*
 * Folds errno values into the coarser SystemError with one stateless switch, so a caller that must
 * tell merged values apart tests the raw errno before converting it.
 */
#include "posix_errors.h"

#include <cerrno>

namespace runtime {

SystemError fromErrno(int error) {
  switch (error) {
    case 0: return SystemError::kNone;
    case ENOENT: return SystemError::kNotFound;
    case ENOTDIR: return SystemError::kNotDirectory;
    // Past this point the two read the same, which is why takeLease picks out EPERM beforehand.
    case EACCES:
    case EPERM: return SystemError::kAccessDenied;
    case EISDIR: return SystemError::kIsDirectory;
    // Opening a link with O_NOFOLLOW fails this way.
    case ELOOP: return SystemError::kIsLink;
    case EROFS: return SystemError::kReadOnly;
    case EBUSY:
    case ETXTBSY: return SystemError::kBusy;
    case EEXIST:
    case ENOTEMPTY: return SystemError::kExists;
    case ENOSPC:
    case EDQUOT: return SystemError::kNoSpace;
    case EMFILE:
    case ENFILE: return SystemError::kTooManyOpen;
    case EIO: return SystemError::kIo;
    case ENXIO:
    case ENODEV: return SystemError::kNoDevice;
    case ENAMETOOLONG: return SystemError::kNameTooLong;
    case ENOTSUP:
#if EOPNOTSUPP != ENOTSUP
    // Linux gives both names one number, and a repeated case label would not compile.
    case EOPNOTSUPP:
#endif
    case ENOSYS: return SystemError::kNotSupported;
    case EINVAL: return SystemError::kInvalid;
    case EINTR: return SystemError::kInterrupted;
    case EOVERFLOW: return SystemError::kTooLarge;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
      return SystemError::kWouldBlock;
    // ESRCH, EXDEV and ENOMEM, for instance, end here.
    default: return SystemError::kOther;
  }
}

}  // namespace runtime
