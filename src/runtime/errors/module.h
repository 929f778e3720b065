// The program's modules, as run-time error reports name them.
//
// A report names the module whose code called the failing service. Each
// module's code opens a ModuleScope on entry; a service that fails reads the
// innermost scope, so an error raised inside a calendar operation names that
// operation even when the main module called it.
#pragma once

#include <cstdint>
#include <string_view>

namespace runtime {

struct Module {
  std::string_view name;  // exactly 8 characters, blank-padded
  uint16_t number;        // stands for the code segment in error addresses
};

namespace modules {
inline constexpr Module PRAVEN{"PRAVEN  ", 0x0001};
inline constexpr Module CALCDATE{"CALCDATE", 0x0002};
inline constexpr Module DATEN2S{"DATEN2S ", 0x0003};
inline constexpr Module DATEA2R{"DATEA2R ", 0x0004};
inline constexpr Module DATER2A{"DATER2A ", 0x0005};
inline constexpr Module CHECKDAT{"CHECKDAT", 0x0006};
}  // namespace modules

// The module of the code now running; the main module when no scope is open.
const Module& currentModule();

class ModuleScope {
 public:
  explicit ModuleScope(const Module& module);
  ~ModuleScope();
  ModuleScope(const ModuleScope&) = delete;
  ModuleScope& operator=(const ModuleScope&) = delete;

 private:
  const Module* previous_;
};

}  // namespace runtime
