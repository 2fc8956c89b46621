# The viewer program and its ready program folder.
add_library(norvik_viewer STATIC
  play_frame.cpp playback_app.cpp db_error_box.cpp
  ${CMAKE_SOURCE_DIR}/norvik/playback/main_play.cpp
  ${CMAKE_SOURCE_DIR}/norvik/playback/play_controller.cpp
  ${CMAKE_SOURCE_DIR}/norvik/playback/play_state.cpp
  ${CMAKE_SOURCE_DIR}/norvik/resources/app_icon.cpp
  ${CMAKE_SOURCE_DIR}/norvik/resources/fonts.cpp)
target_link_libraries(norvik_viewer PUBLIC PlatformUi norvik_settings norvik_index norvik_controls
                      norvik_dialogs norvik_imaging Tamblo Qt6::Widgets)

add_executable(Norvik main.cpp)
target_link_libraries(Norvik PRIVATE norvik_viewer)
norvik_deliver(Norvik)

# Settings files of the program folder.
foreach(ini Norvik.ini Norvikskin.ini)
  configure_file(${CMAKE_SOURCE_DIR}/norvik/resources/${ini} ${NORVIK_APP_DIR}/${ini} COPYONLY)
endforeach()

if(NORVIK_BUILD_TESTS)
  add_subdirectory(tests)
endif()
