# praven_component(NAME [SOURCES ...] [PUBLIC_HEADERS ...] [ROOM_HEADERS ...]
#                  [PUBLIC_DEPENDS ...] [PRIVATE_DEPENDS ...])
#
# One component of the program: a static library whose users see only its
# public headers. Those are linked into an include tree of the component's
# own in the build directory, under the same path as in src/ (so users
# write "runtime/files/files.h"), and that tree is all a user's include path
# gets. A component's own sources include its private headers by their
# plain names, from their own folder. A file that reaches for another
# component's private header, or for a component it does not link, fails
# to build.
#
# A folder may be split into rooms, one component each, in its sub-folders.
# A room shares its ROOM_HEADERS with the other rooms of its folder alone:
# they link NAME_room, whose include tree holds those and the public ones;
# users from outside link NAME and see only its public headers.
#
# A component without sources (a folder whose rooms hold all the code)
# is an interface library: its public headers, and its PUBLIC_DEPENDS.
function(praven_component name)
  cmake_parse_arguments(PARSE_ARGV 1 component "" ""
                        "SOURCES;PUBLIC_HEADERS;ROOM_HEADERS;PUBLIC_DEPENDS;PRIVATE_DEPENDS")
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  praven_header_tree(tree ${name} ${folder} ${component_PUBLIC_HEADERS})
  if(NOT component_SOURCES)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${tree})
    target_link_libraries(${name} INTERFACE ${component_PUBLIC_DEPENDS})
    return()
  endif()
  add_library(${name} STATIC ${component_SOURCES})
  target_include_directories(${name} PUBLIC ${tree})
  target_compile_features(${name} PUBLIC cxx_std_20)
  target_link_libraries(${name} PUBLIC ${component_PUBLIC_DEPENDS}
                        PRIVATE ${component_PRIVATE_DEPENDS} praven_build_options
                                praven_source_warnings)
  set_property(GLOBAL APPEND PROPERTY PRAVEN_COMPONENTS ${name})
  if(component_ROOM_HEADERS)
    praven_header_tree(room ${name}_room ${folder} ${component_PUBLIC_HEADERS}
                       ${component_ROOM_HEADERS})
    add_library(${name}_room INTERFACE)
    target_include_directories(${name}_room INTERFACE ${room})
    target_link_libraries(${name}_room INTERFACE ${name})
  endif()
endfunction()

# The include tree `tree_name` (build/include/TREE_NAME) that shows `headers`
# of `folder` at their path in src/; its path goes to `out`.
function(praven_header_tree out tree_name folder)
  set(tree ${PROJECT_BINARY_DIR}/include/${tree_name})
  file(REMOVE_RECURSE ${tree})
  file(MAKE_DIRECTORY ${tree}/${folder})
  foreach(header IN LISTS ARGN)
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${header} ${tree}/${folder}/${header} SYMBOLIC)
  endforeach()
  set(${out} ${tree} PARENT_SCOPE)
endfunction()
