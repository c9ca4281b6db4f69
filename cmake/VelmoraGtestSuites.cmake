# Read by CTest for each GoogleTest program registered BY_SUITE (see velmora_gtest): lists the
# program's suites with --gtest_list_tests and makes one test of each, "name.Suite", which runs the
# program with that suite's cases alone, so that the suites of one program (each of which starts
# what its cases share, such as an agent) run beside each other. The list is kept beside the
# program and made again when the program is newer. A program that cannot list its suites is
# registered whole, so that it still runs and fails.
set(_exe "${VELMORA_GTEST_EXE}")
# "name" or "name.gbk": the program and the run (code page) of it.
set(_name "${VELMORA_GTEST_NAME}")
include("${CMAKE_CURRENT_LIST_DIR}/VelmoraListedTests.cmake")

if(NOT EXISTS "${_exe}")
  add_test("${_name}_NOT_BUILT" "${_name}_NOT_BUILT")
  return()
endif()

# The properties of each test, as velmora_gtest gives them; with a lock, a suite takes turns with
# the same suite of the program's other run (in another code page).
function(_velmora_suite_test test filter lock)
  string(APPEND _content
    "add_test([==[${test}]==] [==[${_exe}]==] [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([==[${test}]==] PROPERTIES ${VELMORA_GTEST_PROPERTIES}")
  if(VELMORA_GTEST_LOCK)
    string(APPEND _content " RESOURCE_LOCK [==[${VELMORA_GTEST_LOCK}.${lock}]==]")
  endif()
  string(APPEND _content ")\n")
  set(_content "${_content}" PARENT_SCOPE)
endfunction()

# The list is made again when the program is newer or the settings it was made with changed.
string(MD5 _settings "${VELMORA_GTEST_PROPERTIES} ${VELMORA_GTEST_LOCK}")
set(_settings "# settings: ${_settings}")
velmora_listed_tests_stale("${VELMORA_GTEST_LIST}" "${_exe}" "${_settings}" _stale)
if(_stale)
  execute_process(
    COMMAND "${_exe}" --gtest_list_tests
    OUTPUT_VARIABLE _out
    RESULT_VARIABLE _rc
    TIMEOUT 60)
  # A suite's line starts at the margin and ends with a dot; its cases are indented below it.
  velmora_listed_names("${_out}" "${_rc}" "^([A-Za-z_][A-Za-z0-9_/]*)\\." _suites)
  set(_content "${_settings}\n")
  if(_suites)
    foreach(_suite IN LISTS _suites)
      _velmora_suite_test("${_name}.${_suite}" "${_suite}.*" "${_suite}")
    endforeach()
  else()
    _velmora_suite_test("${_name}" "*" "whole")
  endif()
  file(WRITE "${VELMORA_GTEST_LIST}" "${_content}")
endif()
include("${VELMORA_GTEST_LIST}")
