// Extended attributes and inode flags on Linux: the system calls behind the
// platform's attribute services, on a file's descriptor.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "system_error.h"

namespace runtime::posix_attributes {

SystemError list(int handle, std::vector<std::string>& names);
SystemError get(int handle, const std::string& name, std::string& value);
SystemError set(int handle, const std::string& name, std::string_view value);
SystemError remove(int handle, const std::string& name);
SystemError getFlags(int handle, uint32_t& flags);
SystemError setFlags(int handle, uint32_t flags);

// Whether the file lies on a file system in user space (FUSE).
bool inUserSpace(int handle);
// The handle is closed: what inUserSpace found out for it no longer holds.
void forget(int handle);

}  // namespace runtime::posix_attributes
