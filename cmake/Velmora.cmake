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
