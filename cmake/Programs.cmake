# The deliverables; each appears once its folder holds sources.

file(GLOB DV_DED_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/dedicated/*.cpp)
if(DV_DED_SOURCES AND NOT DRAVIK_FUZZ)
  add_executable(Dravik-ded ${DV_DED_SOURCES})
  target_link_libraries(Dravik-ded PRIVATE dv_server)
endif()

# Dravik exports exactly the engine's named functions (core/exports.map, which already holds
# the client's CL_GetEntitySoundOrigin); -u keeps each one linked in. It also exports its answer
# to the GL driver's XGetGeometry and the step of XOpenDisplay that guards each new X connection,
# XSynchronize (client/platform/vid_x11.cpp): one version script may name them all, so the
# program's is the engine's with those names added.
if(TARGET dv_client AND NOT DRAVIK_FUZZ)
  add_executable(Dravik ${PROJECT_SOURCE_DIR}/client/platform/sys_main.cpp)
  target_link_libraries(Dravik PRIVATE dv_client)
  set(dv_engine_map ${PROJECT_SOURCE_DIR}/core/exports.map)
  set(dv_export_map ${CMAKE_BINARY_DIR}/dravik_exports.map)
  file(READ ${dv_engine_map} dv_map_text)
  string(REPLACE "  global:\n" "  global:\n    XGetGeometry;\n    XSynchronize;\n" dv_map_text "${dv_map_text}")
  if(NOT dv_map_text MATCHES "XSynchronize")
    message(FATAL_ERROR "core/exports.map has no \"  global:\" line to add the X names under")
  endif()
  file(CONFIGURE OUTPUT ${dv_export_map} CONTENT "${dv_map_text}" @ONLY)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${dv_engine_map})
  dv_export_undefs(dv_export_undefs ${dv_export_map})
  target_link_options(Dravik PRIVATE ${dv_export_undefs} -Wl,--export-dynamic -Wl,--version-script=${dv_export_map})
  set_property(TARGET Dravik APPEND PROPERTY LINK_DEPENDS ${dv_export_map})
endif()

# The recording renderer stand-in, loaded by Dravik as "ref_null.so" from its own folder.
if(DRAVIK_FULL AND NOT DRAVIK_FUZZ)
  add_library(ref_null MODULE ${PROJECT_SOURCE_DIR}/modules/ref_null/ref_null.cpp
              ${PROJECT_SOURCE_DIR}/modules/ref_null/ref_null_fx.cpp)
  target_include_directories(ref_null PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(ref_null PRIVATE ${CMAKE_DL_LIBS})
  set_target_properties(ref_null PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
                        CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  if(TARGET Dravik)
    add_dependencies(Dravik ref_null)
  endif()
endif()

# DVsnd: the sound module, a shared library with exactly its exported names (sound/DVsnd.map).
# Its objects are also linked straight into the sound tests. 64-bit only: it needs OpenAL.
file(GLOB DV_SND_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/sound/*.cpp)
if(DV_SND_SOURCES AND DRAVIK_FULL AND NOT DRAVIK_FUZZ)
  find_package(OpenAL REQUIRED)
  add_library(dv_sound_objs OBJECT ${DV_SND_SOURCES})
  set_target_properties(dv_sound_objs PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(dv_sound_objs PUBLIC ${PROJECT_SOURCE_DIR})
  add_library(DVsnd MODULE $<TARGET_OBJECTS:dv_sound_objs>)
  set_target_properties(DVsnd PROPERTIES PREFIX "" LINK_DEPENDS ${PROJECT_SOURCE_DIR}/sound/DVsnd.map)
  target_link_libraries(DVsnd PRIVATE ${OPENAL_LIBRARY} ${CMAKE_DL_LIBS})
  target_link_options(DVsnd PRIVATE -Wl,--version-script=${PROJECT_SOURCE_DIR}/sound/DVsnd.map)
  if(TARGET Dravik)
    add_dependencies(Dravik DVsnd)  # loaded from the program's folder at start-up
  endif()
endif()

if(TARGET dv_dvlight AND NOT DRAVIK_FUZZ)
  add_executable(dvlight ${PROJECT_SOURCE_DIR}/tools/dvlight/program/dvlight_main.cpp)
  target_link_libraries(dvlight PRIVATE dv_dvlight)
endif()

# The sample game folder writer.
file(GLOB DV_SAMPLE_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tools/dvsample/*.cpp)
if(DV_SAMPLE_SOURCES AND NOT DRAVIK_FUZZ)
  add_executable(dvsample ${DV_SAMPLE_SOURCES})
  target_link_libraries(dvsample PRIVATE dv_writers)
endif()
