# The writer's compression: GSM 6.10 audio (libgsm) and raw-frame video (libavcodec).
# Included by quenda/CMakeLists.txt; paths are taken from this file's own folder.

find_library(GSM_LIBRARY gsm REQUIRED)
find_path(GSM_INCLUDE_DIR gsm.h PATH_SUFFIXES gsm REQUIRED)

add_library(quenda_codecs STATIC
  ${CMAKE_CURRENT_LIST_DIR}/gsm_encoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame_compressor.cpp)
# Linked into libQuenda.so.
set_target_properties(quenda_codecs PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_include_directories(quenda_codecs PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_include_directories(quenda_codecs PRIVATE ${GSM_INCLUDE_DIR})
target_link_libraries(quenda_codecs PRIVATE platform_av ${GSM_LIBRARY})

if(NORVIK_BUILD_TESTS)
  # The tests decode with libgsm and libavcodec and map stored fourccs through libavformat's
  # AVI tag table.
  add_executable(quenda_codecs_test ${CMAKE_CURRENT_LIST_DIR}/tests/codecs_test.cpp)
  target_include_directories(quenda_codecs_test PRIVATE ${GSM_INCLUDE_DIR})
  target_link_libraries(quenda_codecs_test PRIVATE quenda_codecs platform_av ${GSM_LIBRARY}
                        GTest::gtest_main)
  gtest_discover_tests(quenda_codecs_test DISCOVERY_MODE PRE_TEST)
endif()
