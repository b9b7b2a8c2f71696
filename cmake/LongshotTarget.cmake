# longshot_library(<name> [DEPS <targets>...] [PRIVATE_DEPS <targets>...]
#                  [DESKTOP_ONLY <files>...] [WEB_ONLY <files>...])
#
# One library per folder: sources are the folder's src/*.cpp, public headers live in
# include/ls/<name>/. The target is aliased as longshot::<name>. Sources named under
# DESKTOP_ONLY are left out of the browser build, those under WEB_ONLY out of every other (paths
# relative to the folder).
function(longshot_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;DESKTOP_ONLY;WEB_ONLY" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  if(EMSCRIPTEN)
    set(left_out ${ARG_DESKTOP_ONLY})
  else()
    set(left_out ${ARG_WEB_ONLY})
  endif()
  foreach(file IN LISTS left_out)
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${file})
  endforeach()
  if(srcs)
    add_library(ls_${name} STATIC ${srcs})
    target_include_directories(ls_${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                          PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(ls_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  else()
    add_library(ls_${name} INTERFACE)
    target_include_directories(ls_${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(ls_${name} INTERFACE ${ARG_DEPS})
  endif()
  add_library(longshot::${name} ALIAS ls_${name})
endfunction()

# longshot_test(<name> DEPS <targets>...)
#
# One GoogleTest executable per tested folder, from the *.cpp files of the calling
# tests/<name>/ folder. It runs as one CTest entry so that a 2-core machine does not pay a
# process start per test case. Test data lives in tests/<name>/data/.
function(longshot_test name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(test_${name} ${srcs})
  target_link_libraries(test_${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(test_${name} PRIVATE LONGSHOT_CONTENT_DIR="${LONGSHOT_CONTENT_DIR}"
                                                  LONGSHOT_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data")
  add_test(NAME ${name} COMMAND test_${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "SDL_AUDIODRIVER=dummy;SDL_VIDEODRIVER=offscreen")
endfunction()

# longshot_bench(<name> SOURCES <files>... DEPS <targets>...)
function(longshot_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(bench_${name} ${ARG_SOURCES})
  target_link_libraries(bench_${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  target_include_directories(bench_${name} PRIVATE ${PROJECT_SOURCE_DIR}/bench/support)
  target_compile_definitions(bench_${name} PRIVATE LONGSHOT_CONTENT_DIR="${LONGSHOT_CONTENT_DIR}")
endfunction()

# longshot_add_subfolders()
#
# Adds every direct subfolder of the calling folder that has a CMakeLists.txt, in name order
# (tests/, bench/, fuzz/ and apps/ hold one folder per suite or program).
function(longshot_add_subfolders)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
