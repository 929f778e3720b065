// Compiled with nothing but what a user of the file services links: each
// room's public header is there, the headers the rooms share are not, so a
// change that lets them out fails the build.
#if !__has_include("runtime/files/files.h")
#error "a public header of the file services is missing: runtime/files/files.h"
#endif
#if !__has_include("runtime/files/channels/channels.h")
#error "a public header of the file services is missing: runtime/files/channels/channels.h"
#endif
#if !__has_include("runtime/files/lines/lines.h")
#error "a public header of the file services is missing: runtime/files/lines/lines.h"
#endif
#if !__has_include("runtime/files/replacement/replacement.h")
#error "a public header of the file services is missing: runtime/files/replacement/replacement.h"
#endif
#if !__has_include("runtime/files/replacement/writer_reopen.h")
#error "a public header of the file services is missing: runtime/files/replacement/writer_reopen.h"
#endif
#if __has_include("runtime/files/names/file_names.h")
#error "a header the rooms share is in reach of their users: runtime/files/names/file_names.h"
#endif
#if __has_include("runtime/files/names/error_mapping.h")
#error "a header the rooms share is in reach of their users: runtime/files/names/error_mapping.h"
#endif
#if __has_include("runtime/files/channels/channel.h")
#error "a header the rooms share is in reach of their users: runtime/files/channels/channel.h"
#endif
#if __has_include("runtime/files/channels/block_io.h")
#error "a header the rooms share is in reach of their users: runtime/files/channels/block_io.h"
#endif
#if __has_include("runtime/files/lines/line_rules.h")
#error "a header the rooms share is in reach of their users: runtime/files/lines/line_rules.h"
#endif
#if __has_include("runtime/files/lines/line_reader.h")
#error "a header the rooms share is in reach of their users: runtime/files/lines/line_reader.h"
#endif
#if __has_include("runtime/files/replacement/replacement_state.h")
#error \
    "a header the rooms share is in reach of their users: runtime/files/replacement/replacement_state.h"
#endif
#if __has_include("runtime/files/replacement/file_twin.h")
#error "a header the rooms share is in reach of their users: runtime/files/replacement/file_twin.h"
#endif
