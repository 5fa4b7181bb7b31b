# vorn_library(<name> SRCS <files...> DEPS <targets...> [OWN_UNIT <files...>])
# A static library of one package; includes are rooted at src/. Its sources
# compile as one unit per few files, since most of each file's compile time
# goes to the same standard and third-party headers; files named in OWN_UNIT
# (some of SRCS) compile on their own: their file-local names clash with
# another source's.
function(vorn_library name)
  cmake_parse_arguments(ARG "" "" "SRCS;DEPS;OWN_UNIT" ${ARGN})
  add_library(${name} STATIC ${ARG_SRCS})
  vorn_unity(${name} ${ARG_OWN_UNIT})
  target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}/src")
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# vorn_unity(<target> [<own-unit files...>])
function(vorn_unity name)
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON
                                           UNITY_BUILD_BATCH_SIZE 8)
  if(ARGN)
    set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
endfunction()

# vorn_test(<name> SRCS <files...> DEPS <targets...> [OWN_UNIT <files...>])
# One GoogleTest binary, registered with CTest as one test. Files named in
# OWN_UNIT (some of SRCS) compile on their own: their file-local names clash
# with another source's.
function(vorn_test name)
  if(NOT VORN_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SRCS;DEPS;OWN_UNIT" ${ARGN})
  add_executable(${name} ${ARG_SRCS})
  # Test sources are half of what the build compiles and each reads the
  # test framework's and the standard library's headers: a target's sources
  # compile as one unit per few files, unoptimised (the code under
  # test keeps its own optimisation).
  vorn_unity(${name} ${ARG_OWN_UNIT})
  target_compile_options(${name}
                         PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-O0>)
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/src")
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock
                                        GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
endfunction()
