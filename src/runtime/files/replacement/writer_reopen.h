// What a replacement does about processes that keep the old file open for
// writing, as a mail program keeps its log.
#pragma once

#include <cstdint>
#include <string>

namespace runtime::files {

struct WriterReopen {
  enum class Way : uint8_t {
    kRefuse,  // the run stops with 70 "Permission denied" and names them
    kSignal,  // each is sent `signal`, which asks it to open the file again
    kWait,    // they open it again by themselves once the name holds another file
  };
  Way way = Way::kRefuse;
  int signal = 0;
  std::string signalName;    // as messages name it: HUP
  int waitMilliseconds = 0;  // how long they may take, all together
};

}  // namespace runtime::files
