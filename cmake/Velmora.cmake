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

# velmora_gtest(name sources... LIBS libs...): a GoogleTest program under CTest.
function(velmora_gtest name)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  add_executable(${name} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock
                        Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    VELMORA_SUITE_DIR="${VELMORA_SUITE_DIR}" VELMORA_STANDINS_DIR="${VELMORA_STANDINS_DIR}"
    VELMORA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

# velmora_qtest(name SOURCES files... [LIBS libs...] [HOME dir]): a QtTest program under CTest, run
# from a folder of its own (Qt programs read their configuration beside the running program), with
# every folder that Qt or a started program looks up pointed into the build tree.
function(velmora_qtest name)
  cmake_parse_arguments(T "" "HOME" "SOURCES;LIBS" ${ARGN})
  if(NOT T_HOME)
    set(T_HOME ${CMAKE_CURRENT_BINARY_DIR}/home)
  endif()
  file(MAKE_DIRECTORY ${T_HOME})
  add_executable(${name} ${T_SOURCES} ${T_UNPARSED_ARGUMENTS})
  set_target_properties(${name} PROPERTIES
    AUTOMOC ON
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} velmora_platform_testing Qt5::Test)
  target_compile_definitions(${name} PRIVATE
    VELMORA_SUITE_DIR="${VELMORA_SUITE_DIR}" VELMORA_STANDINS_DIR="${VELMORA_STANDINS_DIR}"
    VELMORA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT
    "QT_QPA_PLATFORM=offscreen;HOME=${T_HOME};XDG_DATA_HOME=${T_HOME}/data;XDG_CONFIG_HOME=${T_HOME}/config;XDG_CACHE_HOME=${T_HOME}/cache")
endfunction()
