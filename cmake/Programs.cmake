# The deliverables; each appears once its folder holds sources.

file(GLOB DV_DED_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/dedicated/*.cpp)
if(DV_DED_SOURCES AND NOT DRAVIK_FUZZ)
  add_executable(Dravik-ded ${DV_DED_SOURCES})
  target_link_libraries(Dravik-ded PRIVATE dv_server)
endif()

if(TARGET dv_dvlight AND NOT DRAVIK_FUZZ)
  add_executable(dvlight ${PROJECT_SOURCE_DIR}/tools/dvlight/program/dvlight_main.cpp)
  target_link_libraries(dvlight PRIVATE dv_dvlight)
endif()
