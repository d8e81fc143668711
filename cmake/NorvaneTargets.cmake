# nv_library(NAME SOURCES... DEPENDS deps...)
# A static library of the given sources that links its dependencies publicly;
# an interface library of the dependencies while the folder has no sources yet.
function(nv_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${name} STATIC ${ARG_SOURCES})
    target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_DEPENDS})
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
  endif()
endfunction()

# nv_test_folder(NAME FOLDER [MAIN source] DEPENDS deps...)
# One GoogleTest program from every *_test.cpp in a test folder; MAIN names a
# source with the program's own main() in place of GoogleTest's.
function(nv_test_folder name folder)
  cmake_parse_arguments(ARG "" "MAIN" "DEPENDS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${folder}/*_test.cpp ${folder}/*_support.cpp)
  if(NOT sources)
    return()
  endif()
  set(gtest GTest::gtest GTest::gmock)
  if(ARG_MAIN)
    list(APPEND sources ${ARG_MAIN})
  else()
    list(APPEND gtest GTest::gtest_main)
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} ${gtest})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    NV_TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}"
    NV_PROGRAM_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
