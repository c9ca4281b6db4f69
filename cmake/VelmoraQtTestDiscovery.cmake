# Read by CTest for each QtTest program (see velmora_qtest): lists the program's test functions with
# its -functions option and makes one test of each, "name.function", which runs the program with
# that function alone. The list is kept beside the program and made again when the program is newer.
# A program that cannot list its functions is registered whole, so that it still runs and fails.
set(_exe "${VELMORA_QTEST_EXE}")
set(_name "${VELMORA_QTEST_NAME}")
set(_dir "${VELMORA_QTEST_WORKDIR}")
include("${CMAKE_CURRENT_LIST_DIR}/VelmoraListedTests.cmake")
# A program whose tests must not run beside any other test (they look at the whole machine).
set(_serial "")
if(VELMORA_QTEST_SERIAL)
  set(_serial " RUN_SERIAL TRUE")
endif()

if(NOT EXISTS "${_exe}")
  add_test("${_name}_NOT_BUILT" "${_name}_NOT_BUILT")
  return()
endif()

# The list is made again when the program is newer or the settings it was made with changed.
set(_settings "# settings:${_serial}")
velmora_listed_tests_stale("${VELMORA_QTEST_LIST}" "${_exe}" "${_settings}" _stale)
if(_stale)
  execute_process(
    COMMAND "${VELMORA_CMAKE_COMMAND}" -E env ${VELMORA_QTEST_ENVIRONMENT} "${_exe}" -functions
    WORKING_DIRECTORY "${_dir}"
    OUTPUT_VARIABLE _out
    RESULT_VARIABLE _rc
    TIMEOUT 60)
  velmora_listed_names("${_out}" "${_rc}" "^([A-Za-z_][A-Za-z0-9_]*)\\(\\)$" _functions)
  set(_content "${_settings}\n")
  if(_functions)
    foreach(_function IN LISTS _functions)
      string(APPEND _content
        "add_test([==[${_name}.${_function}]==] [==[${_exe}]==] [==[${_function}]==])\n"
        "set_tests_properties([==[${_name}.${_function}]==] PROPERTIES"
        " ENVIRONMENT [==[${VELMORA_QTEST_ENVIRONMENT}]==]"
        " WORKING_DIRECTORY [==[${_dir}]==] RESOURCE_LOCK [==[${_name}]==]${_serial})\n")
    endforeach()
  else()
    string(APPEND _content
      "add_test([==[${_name}]==] [==[${_exe}]==])\n"
      "set_tests_properties([==[${_name}]==] PROPERTIES"
      " ENVIRONMENT [==[${VELMORA_QTEST_ENVIRONMENT}]==] WORKING_DIRECTORY [==[${_dir}]==]${_serial})\n")
  endif()
  file(WRITE "${VELMORA_QTEST_LIST}" "${_content}")
endif()
include("${VELMORA_QTEST_LIST}")
