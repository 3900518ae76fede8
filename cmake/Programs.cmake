# The deliverables; each appears once its folder holds sources.

file(GLOB DV_DED_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/dedicated/*.cpp)
if(DV_DED_SOURCES AND NOT DRAVIK_FUZZ)
  add_executable(Dravik-ded ${DV_DED_SOURCES})
  target_link_libraries(Dravik-ded PRIVATE dv_server)
endif()

# The sample game folder writer (a test builder exposed as a program).
file(GLOB DV_SAMPLE_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tools/dvsample/*.cpp)
if(DV_SAMPLE_SOURCES AND NOT DRAVIK_FUZZ)
  add_executable(dvsample ${DV_SAMPLE_SOURCES})
  target_link_libraries(dvsample PRIVATE dv_builders)
endif()
