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
# Groups the target's sources by eight into unity files that include them by
# relative paths, so that a clone or worktree at another path compiles the
# same text and ccache (with base_dir and hash_dir off) reuses its objects;
# CMake's own unity files name their sources by absolute paths. Grouping waits
# for the end of the directory, where per-source settings are known.
function(vorn_unity name)
  if(ARGN)
    set_source_files_properties(${ARGN} TARGET_DIRECTORY ${name}
                                PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
  # A deferred call reads its arguments when it runs: bind the name now.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL vorn_unity_write [[${name}]])")
endfunction()

function(vorn_unity_write name)
  get_target_property(srcs ${name} SOURCES)
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/unity")
  set(kept)
  set(batch)
  set(content)
  set(count 0)
  foreach(src IN LISTS srcs)
    get_filename_component(path "${src}" ABSOLUTE)
    set(alone OFF)
    # A source with files of its own to wait for keeps them: a unity file
    # would not, and the default generator would compile it before they
    # are made.
    foreach(prop SKIP_UNITY_BUILD_INCLUSION COMPILE_DEFINITIONS COMPILE_OPTIONS
                 COMPILE_FLAGS OBJECT_DEPENDS)
      get_source_file_property(value "${src}" ${prop})
      if(value)
        set(alone ON)
      endif()
    endforeach()
    cmake_path(IS_PREFIX CMAKE_SOURCE_DIR "${path}" NORMALIZE in_tree)
    if(alone OR NOT in_tree OR NOT path MATCHES "\\.cc$")
      list(APPEND kept "${src}")
      continue()
    endif()
    file(RELATIVE_PATH rel "${dir}" "${path}")
    string(APPEND content "#include \"${rel}\"\n")
    math(EXPR count "${count} + 1")
    if(count EQUAL 8)
      list(LENGTH batch n)
      file(CONFIGURE OUTPUT "${dir}/${name}_${n}.cc" CONTENT "${content}")
      list(APPEND batch "${dir}/${name}_${n}.cc")
      set(content)
      set(count 0)
    endif()
  endforeach()
  if(count GREATER 0)
    list(LENGTH batch n)
    file(CONFIGURE OUTPUT "${dir}/${name}_${n}.cc" CONTENT "${content}")
    list(APPEND batch "${dir}/${name}_${n}.cc")
  endif()
  set_property(TARGET ${name} PROPERTY SOURCES ${kept} ${batch})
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
