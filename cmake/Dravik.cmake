# Helpers that let each area add sources by adding files, without touching the build.

# dv_library(name dir...): a static library of every .cpp in the given folders
# (an interface library while the folders hold no sources yet).
function(dv_library name)
  set(srcs)
  foreach(dir ${ARGN})
    file(GLOB found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.cpp ${PROJECT_SOURCE_DIR}/${dir}/*.c)
    list(APPEND srcs ${found})
  endforeach()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
  endif()
endfunction()

# dv_link(name libs...): links whether the library is static or still an interface.
function(dv_link name)
  get_target_property(kind ${name} TYPE)
  if(kind STREQUAL "INTERFACE_LIBRARY")
    target_link_libraries(${name} INTERFACE ${ARGN})
  else()
    target_link_libraries(${name} PUBLIC ${ARGN})
  endif()
endfunction()

# dv_export_undefs(out map): "-Wl,-u,<name>" for every name an export map lists, so that each
# exported engine function is linked in even when nothing in the program calls it.
function(dv_export_undefs out map)
  file(STRINGS ${map} lines REGEX "^    [A-Za-z_]+;$")
  set(undefs)
  foreach(line ${lines})
    string(STRIP "${line}" line)
    string(REPLACE ";" "" sym "${line}")
    list(APPEND undefs "-Wl,-u,${sym}")
  endforeach()
  set(${out} ${undefs} PARENT_SCOPE)
endfunction()
