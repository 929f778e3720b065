# The compile and link options of the tree's own targets, as INTERFACE
# libraries that each target links, so that nothing reaches a target that
# did not ask for it (a fetched GoogleTest gets none of them):
#
#   praven_warnings       -Wall -Wextra, and -Werror with PRAVEN_WERROR
#   praven_source_warnings  -Wshadow, for the components of src/ alone
#   praven_sanitizers     AddressSanitizer and UndefinedBehaviorSanitizer
#                         with PRAVEN_SANITIZE
#   praven_hardening      the shipped binary's hardening and its static C++
#                         run-time (hardening.cmake)
#   praven_platform_abi   64-bit file offsets and times on every system,
#                         32-bit ones too: open, lseek, pread and fstatat
#                         reach past 2 GiB, and dates past 2038 hold
#   praven_assertions     the code's assert()s kept in an optimised build,
#                         with PRAVEN_ASSERTIONS
#   praven_build_options  all of them and C++20; what praven_component,
#                         praven_test and every executable of the tree link
include(${CMAKE_CURRENT_LIST_DIR}/hardening.cmake)

add_library(praven_warnings INTERFACE)
target_compile_options(praven_warnings INTERFACE -Wall -Wextra $<$<BOOL:${PRAVEN_WERROR}>:-Werror>)
# The program's own sources are held to one warning more: no name that
# hides another (the tests' macros declare names of their own freely).
add_library(praven_source_warnings INTERFACE)
target_compile_options(praven_source_warnings INTERFACE -Wshadow)

add_library(praven_sanitizers INTERFACE)
if(PRAVEN_SANITIZE)
  target_compile_options(praven_sanitizers INTERFACE -fsanitize=address,undefined
                         -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(praven_sanitizers INTERFACE -fsanitize=address,undefined)
endif()

add_library(praven_platform_abi INTERFACE)
target_compile_definitions(praven_platform_abi INTERFACE _FILE_OFFSET_BITS=64 _TIME_BITS=64)

# The build type's flags stay as CMake has them (NDEBUG in the optimised
# ones); the option undoes NDEBUG after them.
add_library(praven_assertions INTERFACE)
if(PRAVEN_ASSERTIONS)
  target_compile_options(praven_assertions INTERFACE -UNDEBUG)
endif()

add_library(praven_build_options INTERFACE)
target_compile_features(praven_build_options INTERFACE cxx_std_20)
target_link_libraries(praven_build_options INTERFACE praven_warnings praven_sanitizers
                                                     praven_hardening praven_platform_abi
                                                     praven_assertions)
