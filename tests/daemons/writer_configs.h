// The configuration files of the daemons the tests run: every path in
// them (socket, pid file, state, temporary files, error log) is in the
// test's own directory `own`, and a web server listens on 127.0.0.1 only.
// Each writes the lines it is fed to `log` as bare "TAG N" CR LF lines.
#pragma once

#include <string>

namespace testing_support {

std::string rsyslogConfig(const std::string& own, const std::string& log);
std::string syslogNgConfig(const std::string& own, const std::string& log);
std::string nginxConfig(const std::string& own, const std::string& log, int port);
std::string lighttpdConfig(const std::string& own, const std::string& log, int port);
// A writer through Python's logging: `python3 SCRIPT HANDLER LOG TAG RATE`.
std::string pythonWriterScript();

}  // namespace testing_support
