// Sequential text files, reached through numbered channels 1 to 255: the
// file services, each room of them with a header of its own.
#pragma once

#include "runtime/files/channels/channels.h"        // open, close, length, delete; a run's channels
#include "runtime/files/lines/lines.h"              // lines in and out, the search, the copy
#include "runtime/files/replacement/replacement.h"  // a file replaced in one step
