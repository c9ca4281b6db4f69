set(VELMORA_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})

# velmora_program(target "Name.exe"): a deliverable, written into the suite under its Windows name.
function(velmora_program target name)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME "${name}" SUFFIX "" PREFIX ""
    RUNTIME_OUTPUT_DIRECTORY ${VELMORA_SUITE_DIR}
    LIBRARY_OUTPUT_DIRECTORY ${VELMORA_SUITE_DIR})
endfunction()

# velmora_standin(target "name"): a stand-in, written into build/standins (relative folders allowed).
function(velmora_standin target name)
  get_filename_component(dir "${name}" DIRECTORY)
  get_filename_component(base "${name}" NAME)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME "${base}" SUFFIX "" PREFIX ""
    RUNTIME_OUTPUT_DIRECTORY ${VELMORA_STANDINS_DIR}/${dir}
    LIBRARY_OUTPUT_DIRECTORY ${VELMORA_STANDINS_DIR}/${dir})
endfunction()

include(GoogleTest)

# velmora_gtest(name sources... LIBS libs... [WHOLE | BY_SUITE] [TIMEOUT seconds] [ALSO_GBK]):
# a GoogleTest program under CTest. Each of its cases is a CTest test of its own
# ("name.Suite.Case"), so that a failure names its case; the cases are listed when CTest runs, not
# at build time. WHOLE registers the program as one test instead, for the end-to-end programs whose
# suites set up a running agent or slow tokens once for all their cases; BY_SUITE registers each
# suite as one ("name.Suite"), for such programs whose suites each set up their own. Either kind
# starts before the unit tests when CTest runs them in parallel: they take the longest. ALSO_GBK
# runs the program a second time with the system ANSI code page GBK, as a Chinese Windows has it
# ("name.gbk.Suite.Case", "name.gbk.Suite" or "name.gbk").
function(velmora_gtest name)
  cmake_parse_arguments(T "WHOLE;BY_SUITE;ALSO_GBK" "TIMEOUT" "LIBS" ${ARGN})
  add_executable(${name} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock
                        Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    VELMORA_SUITE_DIR="${VELMORA_SUITE_DIR}" VELMORA_STANDINS_DIR="${VELMORA_STANDINS_DIR}"
    VELMORA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  set(properties ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  if(T_TIMEOUT)
    list(APPEND properties TIMEOUT ${T_TIMEOUT})
  endif()
  if(T_WHOLE OR T_BY_SUITE)
    # CTest starts the tests of the highest cost first (when it has no times of an earlier run).
    list(APPEND properties COST 1000)
  endif()
  # A property of its own, since a list of variables would not survive the cases' discovery.
  set(gbk_properties ${properties} ENVIRONMENT_MODIFICATION "VELMORA_ANSI_CODEPAGE=set:GBK")
  if(T_BY_SUITE)
    set(runs "${name}")
    if(T_ALSO_GBK)
      list(APPEND runs "${name}.gbk")
    endif()
    foreach(run IN LISTS runs)
      if(run STREQUAL name)
        set(run_properties ${properties})
      else()
        set(run_properties ${gbk_properties})
      endif()
      # The properties as CTest's own text, each value quoted as it stands.
      set(text "")
      while(run_properties)
        list(POP_FRONT run_properties key value)
        string(APPEND text " ${key} [==[${value}]==]")
      endwhile()
      # A suite that starts agents may use the fixed default ports: its two runs take turns.
      set(lock "")
      if(T_ALSO_GBK)
        set(lock "${name}")
      endif()
      set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${run}_suites_include.cmake)
      file(GENERATE OUTPUT ${include_file} CONTENT
"set(VELMORA_GTEST_NAME [==[${run}]==])
set(VELMORA_GTEST_EXE [==[$<TARGET_FILE:${name}>]==])
set(VELMORA_GTEST_PROPERTIES [===[${text}]===])
set(VELMORA_GTEST_LOCK [==[${lock}]==])
set(VELMORA_GTEST_LIST [==[${CMAKE_CURRENT_BINARY_DIR}/${run}_suites.cmake]==])
include([==[${VELMORA_CMAKE_DIR}/VelmoraGtestSuites.cmake]==])
")
      set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
    endforeach()
  elseif(T_WHOLE)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ${properties})
    if(T_ALSO_GBK)
      add_test(NAME ${name}.gbk COMMAND ${name})
      set_tests_properties(${name}.gbk PROPERTIES ${gbk_properties})
      # A program that starts agents may use the fixed default ports: its two runs take turns.
      set_tests_properties(${name} ${name}.gbk PROPERTIES RESOURCE_LOCK ${name})
    endif()
  else()
    # Listing the cases takes well under a second; the bound only allows for a loaded machine.
    gtest_discover_tests(${name} TEST_PREFIX "${name}." DISCOVERY_MODE PRE_TEST
                         DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
    if(T_ALSO_GBK)
      gtest_discover_tests(${name} TEST_PREFIX "${name}.gbk." DISCOVERY_MODE PRE_TEST
                           DISCOVERY_TIMEOUT 60 PROPERTIES ${gbk_properties})
    endif()
  endif()
endfunction()

# velmora_qtest(name SOURCES files... [LIBS libs...] [HOME dir]): a QtTest program under CTest, run
# from a folder of its own (Qt programs read their configuration beside the running program), with
# every folder that Qt or a started program looks up pointed into the build tree. Each test
# function is a CTest test of its own ("name.function"), listed with the program's -functions when
# CTest runs; the functions of one program run one after another, as they share its folder.
function(velmora_qtest name)
  cmake_parse_arguments(T "SERIAL" "HOME" "SOURCES;LIBS" ${ARGN})
  if(NOT T_HOME)
    set(T_HOME ${CMAKE_CURRENT_BINARY_DIR}/home)
  endif()
  file(MAKE_DIRECTORY ${T_HOME})
  add_executable(${name} ${T_SOURCES} ${T_UNPARSED_ARGUMENTS}
                 ${CMAKE_SOURCE_DIR}/platform/testing/qt/qtest_environment.cpp)
  set_target_properties(${name} PROPERTIES
    AUTOMOC ON
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} velmora_platform_testing Qt5::Test)
  target_compile_definitions(${name} PRIVATE
    VELMORA_SUITE_DIR="${VELMORA_SUITE_DIR}" VELMORA_STANDINS_DIR="${VELMORA_STANDINS_DIR}"
    VELMORA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  set(environment
    "QT_QPA_PLATFORM=offscreen;HOME=${T_HOME};XDG_DATA_HOME=${T_HOME}/data;XDG_CONFIG_HOME=${T_HOME}/config;XDG_CACHE_HOME=${T_HOME}/cache")
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake)
  file(GENERATE OUTPUT ${include_file} CONTENT
"set(VELMORA_QTEST_NAME [==[${name}]==])
set(VELMORA_QTEST_EXE [==[$<TARGET_FILE:${name}>]==])
set(VELMORA_QTEST_ENVIRONMENT [==[${environment}]==])
set(VELMORA_QTEST_LIST [==[${CMAKE_CURRENT_BINARY_DIR}/${name}_functions.cmake]==])
set(VELMORA_QTEST_WORKDIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(VELMORA_QTEST_SERIAL [==[${T_SERIAL}]==])
set(VELMORA_CMAKE_COMMAND [==[${CMAKE_COMMAND}]==])
include([==[${VELMORA_CMAKE_DIR}/VelmoraQtTestDiscovery.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# velmora_include_probe(name TARGET target HEADER header [REFUSED]): a CTest test that compiles one
# source file, `#include "header"`, with the include folders a source of `target` sees. Without
# REFUSED it passes when that compiles; with REFUSED only when the compiler cannot find the header,
# which shows that `target` cannot reach what it does not link.
function(velmora_include_probe name)
  cmake_parse_arguments(P "REFUSED" "TARGET;HEADER" "" ${ARGN})
  set(source ${CMAKE_CURRENT_BINARY_DIR}/include_probes/${name}.cpp)
  file(WRITE ${source} "#include \"${P_HEADER}\"\n")
  add_library(${name} OBJECT EXCLUDE_FROM_ALL ${source})
  target_include_directories(${name} PRIVATE $<TARGET_PROPERTY:${P_TARGET},INCLUDE_DIRECTORIES>)
  target_compile_definitions(${name} PRIVATE $<TARGET_PROPERTY:${P_TARGET},COMPILE_DEFINITIONS>)
  add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target ${name})
  # Builds in the one build tree go one at a time.
  set_tests_properties(${name} PROPERTIES RESOURCE_LOCK velmora_build_tree)
  if(P_REFUSED)
    string(REPLACE "." "\\." header_pattern "${P_HEADER}")
    # g++'s words, then clang's.
    set_tests_properties(${name} PROPERTIES
      PASS_REGULAR_EXPRESSION "${header_pattern}: No such file or directory;'${header_pattern}' file not found")
  endif()
endfunction()

# velmora_fuzz_coverage(target): compiles the targets that `target` depends on (the fuzz targets),
# and every library of this tree that they link, directly or through another, with libFuzzer's
# coverage.
function(velmora_fuzz_coverage target)
  get_target_property(pending ${target} MANUALLY_ADDED_DEPENDENCIES)
  set(seen "")
  set(covered "")
  while(pending)
    list(POP_FRONT pending item)
    # A library linked only through another's link interface.
    if(item MATCHES "^\\$<LINK_ONLY:(.+)>$")
      set(item "${CMAKE_MATCH_1}")
    endif()
    if(NOT TARGET "${item}" OR item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen "${item}")
    get_target_property(imported ${item} IMPORTED)
    if(imported)
      continue()
    endif()
    get_target_property(type ${item} TYPE)
    set(properties INTERFACE_LINK_LIBRARIES)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      list(APPEND properties LINK_LIBRARIES)
      if(NOT type STREQUAL "UTILITY")
        target_compile_options(${item} PRIVATE -fsanitize=fuzzer-no-link)
        list(APPEND covered ${item})
      endif()
    endif()
    foreach(property IN LISTS properties)
      get_target_property(linked ${item} ${property})
      if(linked)
        list(APPEND pending ${linked})
      endif()
    endforeach()
  endwhile()
  list(JOIN covered " " names)
  message(STATUS "Fuzzer coverage in: ${names}")
endfunction()
