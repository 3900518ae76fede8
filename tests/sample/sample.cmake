# The sample's tests run the programs on the folder dvsample writes, with the stand-in modules.
foreach(t test_sample_game test_sample_screen test_sample_lightmaps test_sample_relight test_sample_effects
          test_sample_menus test_sample_play test_sample_first_question test_sample_writer test_sample_pistol
          test_sample_mod_pictures test_sample_damaged_save test_sample_load_routes test_sample_run_script)
  if(TARGET ${t})
    foreach(dep Dravik Dravik-ded dvsample dvlight dv_game_module dv_player_module dv_ref_gl3)
      if(TARGET ${dep})
        add_dependencies(${t} ${dep})
      endif()
    endforeach()
  endif()
endforeach()
foreach(t test_sample_screen test_sample_effects test_sample_pistol)
  if(TARGET ${t} AND TARGET dv_ref_gl3)
    target_compile_definitions(${t} PRIVATE DV_REF_GL3="$<TARGET_FILE:dv_ref_gl3>")
    target_include_directories(${t} PRIVATE ${STB_INCLUDE_DIR})
  endif()
endforeach()
foreach(t test_sample_lightmaps test_sample_first_question test_sample_mod_pictures)
  if(TARGET ${t})
    target_include_directories(${t} PRIVATE ${STB_INCLUDE_DIR})  # the PNG reader
  endif()
endforeach()
foreach(t test_sample_relight test_sample_run_script test_sample_menus)
  if(TARGET ${t})
    target_compile_definitions(${t} PRIVATE DV_SOURCE_DIR="${PROJECT_SOURCE_DIR}")  # README's commands, the scripts, the engine's code
  endif()
endforeach()
