# praven_component(NAME SOURCES ... [PUBLIC_HEADERS ...] [PUBLIC_DEPENDS ...]
#                  [PRIVATE_DEPENDS ...])
#
# One component of the program: a static library whose users see only its
# public headers. Those are linked into an include tree of the component's
# own in the build directory, under the same path as in src/ (so users
# write "runtime/files/files.h"), and that tree is all a user's include path
# gets. A component's own sources include its private headers by their
# plain names, from their own folder. A file that reaches for another
# component's private header, or for a component it does not link, fails
# to build.
function(praven_component name)
  cmake_parse_arguments(PARSE_ARGV 1 component "" ""
                        "SOURCES;PUBLIC_HEADERS;PUBLIC_DEPENDS;PRIVATE_DEPENDS")
  add_library(${name} STATIC ${component_SOURCES})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  set(tree ${PROJECT_BINARY_DIR}/include/${name})
  file(REMOVE_RECURSE ${tree})
  file(MAKE_DIRECTORY ${tree}/${folder})
  foreach(header IN LISTS component_PUBLIC_HEADERS)
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${header} ${tree}/${folder}/${header} SYMBOLIC)
  endforeach()
  target_include_directories(${name} PUBLIC ${tree})
  target_compile_features(${name} PUBLIC cxx_std_20)
  target_link_libraries(${name} PUBLIC ${component_PUBLIC_DEPENDS}
                        PRIVATE ${component_PRIVATE_DEPENDS} praven_build_options)
  set_property(GLOBAL APPEND PROPERTY PRAVEN_COMPONENTS ${name})
endfunction()
