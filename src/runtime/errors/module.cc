/*
 * Scopes form a stack through their saved pointers, so they must close in reverse order of
 * opening.
 */
#include "module.h"

namespace runtime {
namespace {
const Module* current = nullptr;
}

const Module& currentModule() { return current ? *current : modules::PRAVEN; }

ModuleScope::ModuleScope(const Module& module) : previous_(current) { current = &module; }

ModuleScope::~ModuleScope() { current = previous_; }

}  // namespace runtime
