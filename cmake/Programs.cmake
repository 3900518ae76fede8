# The deliverables; each appears once its folder holds sources.

file(GLOB DV_DED_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/dedicated/*.cpp)
if(DV_DED_SOURCES AND NOT DRAVIK_FUZZ)
  add_executable(Dravik-ded ${DV_DED_SOURCES})
  target_link_libraries(Dravik-ded PRIVATE dv_server)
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
endif()
