/*
 * Builds, as plain text, the configuration of four daemons and the source of a Python writer, all
 * producing the same line form so that one parser can count any writer's lines. Paths and ports
 * are pasted in without quoting or escaping, so callers must pass ones that each syntax accepts as
 * they stand. Nothing is written to disk here; the caller saves the text and starts the program on
 * it.
 */
#include "daemons/writer_configs.h"

namespace testing_support {

// The system's own log socket is left alone, and rate limiting is off because a line dropped by
// the limiter would be counted as lost. The message part keeps the space after "quolex:", so the
// template starts at its second character: " rs 7" becomes "rs 7".
std::string rsyslogConfig(const std::string& own, const std::string& log) {
  return "global(workDirectory=\"" + own +
         "\")\n"
         "module(load=\"imuxsock\" SysSock.Use=\"off\")\n"
         "input(type=\"imuxsock\" Socket=\"" +
         own +
         "/log.sock\" RateLimit.Interval=\"0\")\n"
         "template(name=\"bare\" type=\"string\" string=\"%msg:2:$%\\r\\n\")\n"
         "*.* action(type=\"omfile\" file=\"" +
         log + "\" template=\"bare\")\n";
}

std::string syslogNgConfig(const std::string& own, const std::string& log) {
  return "@version: 3.38\n"
         "options { stats_freq(0); };\n"
         "source s { unix-dgram(\"" +
         own +
         "/log.sock\"); };\n"
         "destination d { file(\"" +
         log +
         "\" template(\"${MSG}\\r\\n\")); };\n"
         "log { source(s); destination(d); };\n";
}

std::string nginxConfig(const std::string& own, const std::string& log, int port) {
  std::string text = "daemon off;\nmaster_process on;\nworker_processes 1;\nuser root root;\n";
  text += "pid " + own + "/nginx.pid;\nerror_log " + own + "/error.log;\n";
  text += "events { worker_connections 64; }\nhttp {\n  access_log off;\n";
  for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
    text += std::string("  ") + kind + "_temp_path " + own + "/" + kind + ";\n";
  }
  // High limits let one kept-alive connection carry a long round.
  text += "  keepalive_requests 1000000;\n  keepalive_timeout 600s;\n";
  // The format ends in CR alone because nginx adds the LF itself.
  text += "  log_format bare '$http_x_tag $http_x_n\\r';\n";
  text += "  server {\n    listen 127.0.0.1:" + std::to_string(port) + ";\n";
  text += "    access_log " + log + " bare;\n    location / { return 204; }\n  }\n}\n";
  return text;
}

std::string lighttpdConfig(const std::string& own, const std::string& log, int port) {
  // Its strings take no escapes: the CR that ends each line is the byte.
  return "server.document-root = \"" + own +
         "\"\n"
         "server.bind = \"127.0.0.1\"\n"
         "server.port = " +
         std::to_string(port) + "\nserver.pid-file = \"" + own +
         "/lighttpd.pid\"\n"
         "server.errorlog = \"" +
         own +
         "/error.log\"\n"
         "server.modules = (\"mod_accesslog\")\n"
         "server.max-keep-alive-requests = 1000000\n"
         "server.max-keep-alive-idle = 600\n"
         "accesslog.filename = \"" +
         log +
         "\"\n"
         "accesslog.format = \"%{X-Tag}i %{X-N}i\r\"\n";
}

// The handler class is looked up in logging.handlers first, then in logging, which is where
// FileHandler lives. At 500 lines a second the step is 2 ms: a stall of 50 ms is made up by about
// 25 lines without sleep, but one beyond 100 ms restarts the schedule, so no long burst follows.
// SIGTERM only sets a flag, so the line being logged is finished and counted before the total is
// printed.
std::string pythonWriterScript() {
  return "import logging, logging.handlers, signal, sys, time\n"
         "kind, path, tag, rate = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])\n"
         "handler = getattr(logging.handlers, kind, None) or getattr(logging, kind)\n"
         "h = handler(path)\n"
         "h.terminator = '\\r\\n'\n"
         "log = logging.getLogger('quolex'); log.addHandler(h); log.setLevel(logging.INFO)\n"
         "stop = []\n"
         "signal.signal(signal.SIGTERM, lambda *a: stop.append(1))\n"
         "print('ready', flush=True)\n"
         "n, step, next = 0, 1.0 / rate, time.monotonic()\n"
         "while not stop:\n"
         "    n += 1; log.info('%s %d', tag, n)\n"
         "    next += step; wait = next - time.monotonic()\n"
         "    if wait > 0: time.sleep(wait)\n"
         "    elif wait < -0.1: next = time.monotonic()\n"
         "print('written %d longest -1' % n, flush=True)\n";
}

}  // namespace testing_support
