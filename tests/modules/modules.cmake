# Deliberately broken and variant modules for the module-host tests, and the paths the tests
# copy them from.
set(broken_src ${CMAKE_CURRENT_SOURCE_DIR}/modules/lib_broken_game.cpp)
set(module_defs)
foreach(kind noentry:1 nulltable:2 version:3 smalledict:4)
  string(REPLACE ":" ";" pair ${kind})
  list(GET pair 0 name)
  list(GET pair 1 number)
  add_library(dv_test_game_${name} MODULE ${broken_src})
  target_include_directories(dv_test_game_${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(dv_test_game_${name} PRIVATE DV_BROKEN=${number})
  set_target_properties(dv_test_game_${name} PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden)
  list(APPEND module_defs DV_GAME_${name}="$<TARGET_FILE:dv_test_game_${name}>")
endforeach()
dv_module(dv_test_game_nomarker game_nomarker modules/game DV_GAME_NO_MARKER)
dv_module(dv_test_player_noclient player_noclient modules/player DV_PLAYER_NO_CLIENT)
dv_module(dv_test_player_nomarker player_nomarker modules/player DV_PLAYER_NO_MARKER)
foreach(t dv_test_game_nomarker dv_test_player_noclient dv_test_player_nomarker)
  set_target_properties(${t} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/modules)
endforeach()
list(APPEND module_defs
  DV_GAME_MODULE="$<TARGET_FILE:dv_game_module>"
  DV_PLAYER_MODULE="$<TARGET_FILE:dv_player_module>"
  DV_GAME_nomarker="$<TARGET_FILE:dv_test_game_nomarker>"
  DV_PLAYER_noclient="$<TARGET_FILE:dv_test_player_noclient>"
  DV_PLAYER_nomarker="$<TARGET_FILE:dv_test_player_nomarker>")

file(GLOB module_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/modules/test_*.cpp)
foreach(src ${module_tests})
  get_filename_component(stem ${src} NAME_WE)
  string(REGEX REPLACE "^test_" "test_modules_" exe ${stem})
  if(TARGET ${exe})
    target_compile_definitions(${exe} PRIVATE ${module_defs})
    add_dependencies(${exe} dv_game_module dv_player_module dv_test_game_noentry dv_test_game_nulltable
                     dv_test_game_version dv_test_game_smalledict dv_test_game_nomarker
                     dv_test_player_noclient dv_test_player_nomarker)
  endif()
endforeach()

# The visible renderer's test loads the module by path; without it the test skips.
if(TARGET test_modules_ref_gl3 AND TARGET dv_ref_gl3)
  target_compile_definitions(test_modules_ref_gl3 PRIVATE DV_REF_GL3="$<TARGET_FILE:dv_ref_gl3>")
  add_dependencies(test_modules_ref_gl3 dv_ref_gl3)
endif()
if(TARGET test_modules_ref_gl3_live AND TARGET dv_ref_gl3 AND TARGET Dravik)
  target_compile_definitions(test_modules_ref_gl3_live PRIVATE DV_REF_GL3="$<TARGET_FILE:dv_ref_gl3>")
  target_include_directories(test_modules_ref_gl3_live PRIVATE ${STB_INCLUDE_DIR})
  add_dependencies(test_modules_ref_gl3_live dv_ref_gl3 Dravik dvsample dv_game_module dv_player_module)
endif()
# The renderer's picture decoders stand alone: their test compiles them itself (not in the
# -m32 leg, which has no image library's headers).
if(TARGET test_modules_ref_gl3_image AND STB_INCLUDE_DIR)
  target_sources(test_modules_ref_gl3_image PRIVATE ${PROJECT_SOURCE_DIR}/modules/ref_gl3/ref_gl3_image.cpp
                 ${PROJECT_SOURCE_DIR}/ui/menu/m_files.cpp ${PROJECT_SOURCE_DIR}/client/pic_check.cpp)
  target_include_directories(test_modules_ref_gl3_image PRIVATE ${STB_INCLUDE_DIR})
  target_link_libraries(test_modules_ref_gl3_image PRIVATE ZLIB::ZLIB)
  target_compile_definitions(test_modules_ref_gl3_image PRIVATE DV_GL3_IMAGE)
endif()
