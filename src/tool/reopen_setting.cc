#include "reopen_setting.h"

#include <algorithm>
#include <cctype>

#include "runtime/errors/runtime_error.h"
#include "runtime/run/system_settings.h"

namespace praven {
namespace {

using runtime::files::WriterReopen;

constexpr int kDefaultWaitSeconds = 10;
constexpr std::string_view kWaitForm = "wait";
constexpr std::string_view kSignalForm = "signal:";
constexpr std::string_view kSignalPrefix = "SIG";
constexpr size_t kLongestSeconds = 6;

std::string upperCase(std::string_view text) {
  std::string upper(text);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return upper;
}

bool sameWord(std::string_view text, std::string_view word) {
  return upperCase(text) == upperCase(word);
}

// Whole seconds, nothing but decimal digits.
std::optional<int> secondsIn(std::string_view text) {
  if (text.empty() || text.size() > kLongestSeconds) return std::nullopt;
  int seconds = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    seconds = seconds * 10 + (c - '0');
  }
  return seconds;
}

}  // namespace

ReopenChoice chooseReopen(const std::optional<std::string>& reopen,
                          const std::optional<std::string>& wait, int leaseBreakSeconds,
                          const std::function<int(std::string_view)>& signalNumber) {
  ReopenChoice choice;
  // A writer that waits for the new log must be let in by the run, never
  // by the system's end of the lease: the wait stays at half of it.
  const int mostSeconds = std::max(leaseBreakSeconds, 0) / 2;
  if (wait && !wait->empty()) {
    const std::optional<int> seconds = secondsIn(*wait);
    if (!seconds || *seconds < 1 || *seconds > mostSeconds) {
      choice.refusal = std::string(kReopenWaitEntry) +
                       " takes a whole number of seconds from 1 to half of fs.lease-break-time (" +
                       std::to_string(leaseBreakSeconds) + " s here)";
      return choice;
    }
    choice.reopen.waitMilliseconds = *seconds * 1000;
  } else {
    choice.reopen.waitMilliseconds =
        std::min(kDefaultWaitSeconds * 1000, std::max(leaseBreakSeconds, 0) * 500);
  }

  if (!reopen || reopen->empty()) return choice;  // refused, as a run always did
  const std::string_view value = *reopen;
  if (sameWord(value, kWaitForm)) {
    choice.reopen.way = WriterReopen::Way::kWait;
    return choice;
  }
  if (value.size() > kSignalForm.size() &&
      sameWord(value.substr(0, kSignalForm.size()), kSignalForm)) {
    std::string name = upperCase(value.substr(kSignalForm.size()));
    if (name.starts_with(kSignalPrefix)) name.erase(0, kSignalPrefix.size());
    if (const int number = name.empty() ? 0 : signalNumber(name)) {
      choice.reopen.way = WriterReopen::Way::kSignal;
      choice.reopen.signal = number;
      choice.reopen.signalName = name;
      return choice;
    }
  }
  choice.reopen = {};
  choice.refusal = std::string(kReopenEntry) +
                   " takes signal:NAME (a signal that a process can catch, such as HUP or USR1), "
                   "wait, or no value";
  return choice;
}

WriterReopen reopenSetting() {
  const std::optional<std::string> reopen = runtime::environmentEntry(kReopenEntry);
  const std::optional<std::string> wait = runtime::environmentEntry(kReopenWaitEntry);
  // Without either entry no writer is asked and no wait is made: the
  // system's lease-break time, which bounds the wait, is not read.
  if ((!reopen || reopen->empty()) && (!wait || wait->empty())) return {};
  const ReopenChoice choice =
      chooseReopen(reopen, wait, runtime::leaseBreakSeconds(), runtime::signalNumber);
  if (!choice.refusal.empty())
    runtime::raise(runtime::errors::kIllegalFunctionCall, choice.refusal);
  return choice.reopen;
}

}  // namespace praven
