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
constexpr size_t kLongestSeconds = 6;  // digits before the point

std::string upperCase(std::string_view text) {
  std::string upper(text);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return upper;
}

bool sameWord(std::string_view text, std::string_view word) {
  return upperCase(text) == upperCase(word);
}

// Seconds in tenths: decimal digits, then at most a point and one digit
// ("10", "0.5").
std::optional<int> tenthsIn(std::string_view text) {
  const size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view tenth = point == std::string_view::npos ? "0" : text.substr(point + 1);
  if (whole.empty() || whole.size() > kLongestSeconds || tenth.size() != 1) return std::nullopt;
  int tenths = 0;
  for (const char c : whole) {
    if (c < '0' || c > '9') return std::nullopt;
    tenths = tenths * 10 + (c - '0');
  }
  if (tenth[0] < '0' || tenth[0] > '9') return std::nullopt;
  return tenths * 10 + (tenth[0] - '0');
}

// "22.5", "4".
std::string tenthsText(int tenths) {
  std::string text = std::to_string(tenths / 10);
  if (tenths % 10 != 0) {
    text += '.';
    text += static_cast<char>('0' + tenths % 10);
  }
  return text;
}

// The line that refuses a wait, with the values this machine takes.
std::string waitRefusal(int leaseBreakSeconds, int mostTenths) {
  const std::string entry(kReopenWaitEntry);
  const std::string breakTime = std::to_string(leaseBreakSeconds) + " s";
  if (mostTenths < 1) {
    return entry + " takes no value here: fs.lease-break-time is " + breakTime +
           ", so the system lets a writer through the run's lease at once; raise it to 1 s or " +
           "more (sysctl fs.lease-break-time=45)";
  }
  return entry + " takes seconds from 0.1 to " + tenthsText(mostTenths) +
         ", in steps of 0.1 (at most half of fs.lease-break-time, " + breakTime + " here)";
}

}  // namespace

ReopenChoice chooseReopen(const std::optional<std::string>& reopen,
                          const std::optional<std::string>& wait, int leaseBreakSeconds,
                          const std::function<int(std::string_view)>& signalNumber) {
  ReopenChoice choice;
  // A writer that waits for the new log must be let in by the run, never
  // by the system's end of the lease: the wait stays at half of it, which
  // leaves the other half for the take-over after the wait.
  const int mostTenths = std::max(leaseBreakSeconds, 0) * 5;
  if (wait && !wait->empty()) {
    const std::optional<int> tenths = tenthsIn(*wait);
    if (!tenths || *tenths < 1 || *tenths > mostTenths) {
      choice.refusal = waitRefusal(leaseBreakSeconds, mostTenths);
      return choice;
    }
    choice.reopen.waitMilliseconds = *tenths * 100;
  } else {
    choice.reopen.waitMilliseconds = std::min(kDefaultWaitSeconds * 1000, mostTenths * 100);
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
