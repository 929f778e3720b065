# The flags that make the shipped binary hardened and self-contained, all in
# one place: the INTERFACE library praven_hardening, which praven_build_options
# (build_options.cmake) hands to every target of the tree.
#
#   PRAVEN_HARDEN               position-independent executable, fortified
#                               libc calls, stack protector and stack clash
#                               probes, control-flow protection, full RELRO
#                               with immediate binding
#   PRAVEN_STATIC_CXX_RUNTIME   libstdc++ and libgcc linked in, so that the
#                               program needs nothing but the C library
#
# Both are off in the sanitizer and fuzz builds: the sanitizers bring their
# own run-time, which wants the shared C++ run-time, and they intercept the
# libc calls that fortification would redirect to its checked variants.
include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckPIESupported)
include(CMakeDependentOption)

cmake_dependent_option(PRAVEN_HARDEN "Build a hardened binary (PIE, fortify, stack protection, RELRO)"
                       ON "NOT PRAVEN_SANITIZE;NOT PRAVEN_FUZZ" OFF)

# Optimised builds ship; a Debug build keeps the shared run-time, which a
# debugger knows its way around. So does a 32-bit build: there the static
# libstdc++ brings calls without large-file support (std::random_device's
# open, which its string code pulls in), and the shared one has none.
if(CMAKE_BUILD_TYPE STREQUAL "Debug" OR CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(praven_static_default OFF)
else()
  set(praven_static_default ON)
endif()
cmake_dependent_option(PRAVEN_STATIC_CXX_RUNTIME "Link libstdc++ and libgcc statically"
                       ${praven_static_default} "NOT PRAVEN_SANITIZE;NOT PRAVEN_FUZZ" OFF)

# The source tree's location never reaches the binary: the file names that
# std::source_location records are relative to it, so that a build does not
# depend on where it ran. Debug information keeps the sources' full paths,
# for the debugger, but names the build tree "." (the program's build ID is
# a hash that covers the debug information, and stays in the stripped
# program).
add_library(praven_hardening INTERFACE)

# Whether the build's own flags optimise (CMAKE_CXX_FLAGS and the build
# type's), whatever the build type is called: a None build with a
# distribution's -O2 ships, a RelWithDebInfo build at -O0 does not.
# Fortification and the checks of the shipped package follow it. Asked anew
# at each configure, so that changed flags are seen.
unset(PRAVEN_OPTIMISED CACHE)
set(CMAKE_TRY_COMPILE_CONFIGURATION "${CMAKE_BUILD_TYPE}")
check_cxx_source_compiles([=[
#ifndef __OPTIMIZE__
#error the build's flags do not optimise
#endif
int main() { return 0; }
]=] PRAVEN_OPTIMISED)
unset(CMAKE_TRY_COMPILE_CONFIGURATION)
# What the checks of the shipped package are told (tests/packaging/expect.sh):
# PRAVEN_HARDEN and whether the flags optimise, as ON:optimised. The
# sanitizer and fuzz builds are not hardened, and a build at -O0 has no
# fortified calls; neither package is meant for anyone.
if(PRAVEN_OPTIMISED)
  set(PRAVEN_SHIPPING ${PRAVEN_HARDEN}:optimised)
else()
  set(PRAVEN_SHIPPING ${PRAVEN_HARDEN}:unoptimised)
endif()
check_cxx_compiler_flag("-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=" PRAVEN_HAVE_MACRO_PREFIX_MAP)
if(PRAVEN_HAVE_MACRO_PREFIX_MAP)
  target_compile_options(praven_hardening INTERFACE "-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=")
endif()
check_cxx_compiler_flag("-fdebug-prefix-map=${PROJECT_BINARY_DIR}=." PRAVEN_HAVE_DEBUG_PREFIX_MAP)
if(PRAVEN_HAVE_DEBUG_PREFIX_MAP)
  target_compile_options(praven_hardening INTERFACE "-fdebug-prefix-map=${PROJECT_BINARY_DIR}=.")
endif()

if(PRAVEN_HARDEN)
  check_pie_supported(LANGUAGES CXX)
  set_property(TARGET praven_hardening PROPERTY INTERFACE_POSITION_INDEPENDENT_CODE ON)

  # _FORTIFY_SOURCE takes effect only when optimising. Level 3 checks calls
  # whose buffer sizes are known only at run time; it needs a compiler with
  # __builtin_dynamic_object_size, which the C library tells by the level it
  # settles on. Any level the toolchain predefines is dropped first.
  set(CMAKE_REQUIRED_FLAGS "-O2 -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3")
  check_cxx_source_compiles([=[
#include <cstring>
#if !defined(__USE_FORTIFY_LEVEL) || __USE_FORTIFY_LEVEL < 3
#error fortify level 3 not available
#endif
int main() { return 0; }
]=] PRAVEN_HAVE_FORTIFY_3)
  unset(CMAKE_REQUIRED_FLAGS)
  if(PRAVEN_HAVE_FORTIFY_3)
    set(praven_fortify 3)
  else()
    set(praven_fortify 2)
  endif()
  if(PRAVEN_OPTIMISED)
    target_compile_options(praven_hardening INTERFACE -U_FORTIFY_SOURCE
                                                      -D_FORTIFY_SOURCE=${praven_fortify})
  endif()

  set(praven_hardening_flags -fstack-protector-strong -fstack-clash-protection)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i[3-6]86)$")
    list(APPEND praven_hardening_flags -fcf-protection)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    list(APPEND praven_hardening_flags -mbranch-protection=standard)
  endif()
  foreach(flag IN LISTS praven_hardening_flags)
    string(MAKE_C_IDENTIFIER "PRAVEN_HAVE${flag}" have_flag)
    check_cxx_compiler_flag(${flag} ${have_flag})
    if(${have_flag})
      target_compile_options(praven_hardening INTERFACE ${flag})
    endif()
  endforeach()

  target_link_options(praven_hardening INTERFACE LINKER:-z,relro LINKER:-z,now)
endif()

if(PRAVEN_STATIC_CXX_RUNTIME)
  set(CMAKE_REQUIRED_LINK_OPTIONS -static-libstdc++ -static-libgcc)
  check_cxx_source_compiles([=[
#include <string>
#include <iostream>
int main() { std::cout << std::string("ok") << std::endl; return 0; }
]=] PRAVEN_HAVE_STATIC_CXX_RUNTIME)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  if(PRAVEN_HAVE_STATIC_CXX_RUNTIME)
    target_link_options(praven_hardening INTERFACE -static-libstdc++ -static-libgcc)
  else()
    message(STATUS "The C++ run-time cannot be linked statically here; the program links it shared")
  endif()
endif()
