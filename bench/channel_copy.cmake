# The channel copy timer. Included from bench/CMakeLists.txt:
#   include(${CMAKE_CURRENT_SOURCE_DIR}/channel_copy.cmake)
add_executable(channel_copy ${CMAKE_CURRENT_LIST_DIR}/channel_copy.cc)
target_link_libraries(channel_copy PRIVATE runtime)
set_target_properties(channel_copy PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
