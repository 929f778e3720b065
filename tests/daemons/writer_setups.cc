/*
 * Starts one of the known log writers, feeds it numbered lines and stops it again. A syslog daemon
 * or web server runs as one child process and is fed by a second; the Python and test-built
 * writers are a single child, held as the feeder, that writes the log itself. A start that fails
 * leaves its reason in why_ instead of throwing. Callers stop the feeder first, let the lines
 * land, and only then stop the daemon, so that it can still write what it was sent.
 */
#include "daemons/writer_setups.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "daemons/writer_configs.h"
#include "support/temp_dir.h"

namespace testing_support {
namespace {

using std::chrono::milliseconds;

// An empty environment variable counts as unset, and the path fixed at build time is used.
const char* syslogNgRoot() {
  const char* given = std::getenv("PRAVEN_SYSLOG_NG_ROOT");
  return given != nullptr && *given != '\0' ? given : SYSLOG_NG_ROOT;
}

// A port of 127.0.0.1 that nothing listens on now.
int freePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  // Port 0 asks the kernel to pick a port, and getsockname reads back which one. The socket is
  // closed before returning so that the daemon can bind the port; 0 means that none was obtained.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

// Connects and closes without sending a request, so the probe itself feeds no numbered line to the
// log.
bool accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

// Waits at most 10 s for `ready` to hold.
template <typename Ready>
bool waitFor(Ready ready) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return true;
}

const std::vector<std::string> kPath = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};

}  // namespace

const std::vector<WriterEntry>& writerEntries() {
  // The last field depends on the kind: a daemon's program path (for syslog-ng, relative to its
  // unpacked root), the name of a Python handler class, or the mode word given to the test-built
  // writer. The list is static, so the pointers findWriter returns stay valid while the program
  // runs.
  static const std::vector<WriterEntry> entries = {
      {"rsyslogd", "PRAVEN_REOPEN=signal:HUP", WriterKind::kSyslogDaemon, "/usr/sbin/rsyslogd"},
      {"syslog-ng", "PRAVEN_REOPEN=signal:HUP", WriterKind::kSyslogDaemon, "usr/sbin/syslog-ng"},
      {"nginx", "PRAVEN_REOPEN=signal:USR1", WriterKind::kWebServer, "/usr/sbin/nginx"},
      {"lighttpd", "PRAVEN_REOPEN=signal:HUP", WriterKind::kWebServer, "/usr/sbin/lighttpd"},
      {"watched-file-handler", "PRAVEN_REOPEN=wait", WriterKind::kPython, "WatchedFileHandler"},
      {"file-handler-hup", "PRAVEN_REOPEN=signal:HUP", WriterKind::kPython, "FileHandler"},
      {"open-before-close", "PRAVEN_REOPEN=signal:HUP", WriterKind::kOwn, "hup-openfirst"},
      {"nonblock-reopen", "PRAVEN_REOPEN=signal:HUP", WriterKind::kOwn, "hup-nonblock"},
      {"per-line", "", WriterKind::kOwn, "line"},
      {"per-line-nonblock", "", WriterKind::kOwn, "nonblock"},
  };
  return entries;
}

const WriterEntry* findWriter(const std::string& name) {
  for (const WriterEntry& entry : writerEntries()) {
    if (name == entry.name) return &entry;
  }
  return nullptr;
}

RunningWriter::RunningWriter(const WriterEntry& entry, const std::string& log,
                             const std::string& ownDirectory, int linesPerSecond)
    : entry_(entry), own_(ownDirectory) {
  switch (entry.kind) {
    case WriterKind::kSyslogDaemon: startSyslogDaemon(log, linesPerSecond); break;
    case WriterKind::kWebServer: startWebServer(log, linesPerSecond); break;
    case WriterKind::kPython: startPython(log, linesPerSecond); break;
    case WriterKind::kOwn: startOwnWriter(log, linesPerSecond); break;
  }
}

RunningWriter::~RunningWriter() = default;

bool RunningWriter::startDaemon(const std::vector<std::string>& words,
                                const std::vector<std::string>& env) {
  daemon_ = std::make_unique<ChildProcess>(words, own_, env, own_ + "/daemon.err");
  return true;
}

// The feeder must print "ready" as its first line within 10 s. Anything else, silence included,
// counts as a failed start, and what it wrote to its error file becomes part of the reason.
void RunningWriter::startFeeder(const std::vector<std::string>& words) {
  feeder_ = std::make_unique<ChildProcess>(words, own_, kPath, own_ + "/feeder.err");
  if (feeder_->line(milliseconds(10000)) != "ready") {
    why_ = words[0] + " did not start: " + readIfThere(own_ + "/feeder.err").value_or("");
  }
}

void RunningWriter::startSyslogDaemon(const std::string& log, int rate) {
  const bool ng = std::string(entry_.name) == "syslog-ng";
  const std::string program =
      ng ? std::string(syslogNgRoot()) + "/" + entry_.detail : entry_.detail;
  if (access(program.c_str(), X_OK) != 0) {
    why_ = ng ? program + " is not there (scripts/bootstrap unpacks syslog-ng-core)"
              : program + " is not installed (apt-get install rsyslog)";
    return;
  }
  const std::string conf = own_ + "/daemon.conf";
  std::vector<std::string> env = kPath;
  if (ng) {
    writeFile(conf, syslogNgConfig(own_, log));
    const std::string root = syslogNgRoot();
    // This syslog-ng is unpacked under a root of its own rather than installed, so the loader and
    // the module path must both be pointed there.
    env.push_back("LD_LIBRARY_PATH=" + root + "/usr/lib/syslog-ng:" + root +
                  "/usr/lib/x86_64-linux-gnu");
    // Here -F, like rsyslogd's -n below, keeps the daemon in the foreground, so the child started
    // is the daemon itself and its process id and SIGTERM apply to it. The pid, state and control
    // files go to the writer's own directory, away from any system daemon's.
    startDaemon({program, "-F", "--no-caps", "-f", conf, "-p", own_ + "/daemon.pid", "-R",
                 own_ + "/persist", "-c", own_ + "/ctl",
                 "--module-path=" + root + "/usr/lib/syslog-ng/3.38"},
                env);
  } else {
    writeFile(conf, rsyslogConfig(own_, log));
    startDaemon({program, "-n", "-f", conf, "-i", own_ + "/daemon.pid"}, env);
  }
  const std::string socket = own_ + "/log.sock";
  // The feeder sends to this socket, so it may start only once the daemon has created it.
  if (!waitFor([&] { return access(socket.c_str(), F_OK) == 0; })) {
    why_ = std::string(entry_.name) +
           " made no socket: " + readIfThere(own_ + "/daemon.err").value_or("");
    return;
  }
  // The tag opens every line the writer is fed, and the round later picks out the writer's lines
  // by it.
  tag_ = ng ? "sg" : "rs";
  startFeeder({SYSLOG_SENDER, socket, tag_, std::to_string(rate)});
}

void RunningWriter::startWebServer(const std::string& log, int rate) {
  const bool nginx = std::string(entry_.name) == "nginx";
  if (access(entry_.detail, X_OK) != 0) {
    why_ = std::string(entry_.detail) + " is not installed (apt-get install " +
           (nginx ? "nginx-light" : "lighttpd") + ")";
    return;
  }
  const int port = freePort();
  const std::string conf = own_ + "/daemon.conf";
  writeFile(conf, nginx ? nginxConfig(own_, log, port) : lighttpdConfig(own_, log, port));
  if (nginx) {
    // The error log is also given on the command line so that messages from before the
    // configuration is read go there too. Foreground running comes from "daemon off" in the
    // configuration; lighttpd needs -D for it.
    startDaemon({entry_.detail, "-c", conf, "-p", own_ + "/", "-e", own_ + "/error.log"}, kPath);
  } else {
    startDaemon({entry_.detail, "-D", "-f", conf}, kPath);
  }
  if (!waitFor([&] { return accepts(port); })) {
    why_ = std::string(entry_.name) + " does not listen on 127.0.0.1:" + std::to_string(port) +
           ": " + readIfThere(own_ + "/daemon.err").value_or("") +
           readIfThere(own_ + "/error.log").value_or("");
    return;
  }
  tag_ = nginx ? "ng" : "lh";
  startFeeder({HTTP_SENDER, std::to_string(port), tag_, std::to_string(rate)});
}

// No daemon is started: the script opens the log itself and makes up its own numbered lines at the
// given rate.
void RunningWriter::startPython(const std::string& log, int rate) {
  constexpr const char* kPython = "/usr/bin/python3";
  if (access(kPython, X_OK) != 0) {
    why_ = "python3 is not installed";
    return;
  }
  writeFile(own_ + "/writer.py", pythonWriterScript());
  tag_ = "py";
  startFeeder({kPython, own_ + "/writer.py", entry_.detail, log, tag_, std::to_string(rate)});
}

void RunningWriter::startOwnWriter(const std::string& log, int rate) {
  tag_ = "cw";
  startFeeder({LOG_WRITER, entry_.detail, log, tag_, std::to_string(rate)});
}

// Reads the totals the feeder prints when it ends. A web feeder saying "written 1500 longest 820"
// gives written 1500 and answerUs 820, in microseconds. Without a readable total, written is -1,
// and the round then takes the highest number found in the files. If no feeder was ever started,
// the report keeps its defaults.
FeedReport RunningWriter::stopFeeding() {
  FeedReport report;
  if (feeder_ == nullptr) return report;
  std::string said;
  report.status = feeder_->stop(SIGTERM, milliseconds(30000), &said);
  if (std::sscanf(said.c_str(), "written %ld", &report.written) != 1) report.written = -1;
  if (entry_.kind == WriterKind::kWebServer) {
    std::sscanf(said.c_str(), "written %ld longest %ld", &report.written, &report.answerUs);
  }
  if (entry_.kind == WriterKind::kOwn) {
    // Dropped is read only to reach the fields after it; it is not reported.
    long dropped = 0;
    std::sscanf(said.c_str(), "written %ld dropped %ld longest %ld eagain %ld slow %ld",
                &report.written, &dropped, &report.longestUs, &report.eagain, &report.slow);
  }
  return report;
}

// Does nothing for writers that have no separate daemon.
void RunningWriter::stopDaemon() {
  if (daemon_ != nullptr) daemon_->stop(SIGTERM, milliseconds(10000));
}

// Hands a syslog daemon one line after its feeder has stopped; the caller picks the number,
// normally one past the last fed. True means that the socket took the whole message, not that it
// has reached the log.
bool RunningWriter::sendLine(long number) {
  if (entry_.kind != WriterKind::kSyslogDaemon) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = own_ + "/log.sock";
  // The path and its closing NUL must both fit in sun_path, so a path exactly as long as the array
  // is refused.
  if (socketPath.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // In the form the feeder sends.
  const std::string message = "<13>quolex: " + tag_ + " " + std::to_string(number);
  const bool sent =
      sendto(fd, message.data(), message.size(), 0, reinterpret_cast<const sockaddr*>(&address),
             sizeof address) == static_cast<ssize_t>(message.size());
  close(fd);
  return sent;
}

}  // namespace testing_support
