# Read by CTest for each QtTest program (see velmora_qtest): lists the program's test functions with
# its -functions option and makes one test of each, "name.function", which runs the program with
# that function alone. The list is kept beside the program and made again when the program is newer.
# A program that cannot list its functions is registered whole, so that it still runs and fails.
set(_exe "${VELMORA_QTEST_EXE}")
set(_name "${VELMORA_QTEST_NAME}")
set(_dir "${VELMORA_QTEST_WORKDIR}")

if(NOT EXISTS "${_exe}")
  add_test("${_name}_NOT_BUILT" "${_name}_NOT_BUILT")
  return()
endif()

if(NOT EXISTS "${VELMORA_QTEST_LIST}" OR "${_exe}" IS_NEWER_THAN "${VELMORA_QTEST_LIST}")
  execute_process(
    COMMAND "${VELMORA_CMAKE_COMMAND}" -E env ${VELMORA_QTEST_ENVIRONMENT} "${_exe}" -functions
    WORKING_DIRECTORY "${_dir}"
    OUTPUT_VARIABLE _out
    RESULT_VARIABLE _rc
    TIMEOUT 60)
  set(_functions "")
  if(_rc EQUAL 0)
    string(REPLACE "\n" ";" _lines "${_out}")
    foreach(_line IN LISTS _lines)
      if(_line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)\\(\\)$")
        list(APPEND _functions "${CMAKE_MATCH_1}")
      endif()
    endforeach()
  endif()
  set(_content "")
  if(_functions)
    foreach(_function IN LISTS _functions)
      string(APPEND _content
        "add_test([==[${_name}.${_function}]==] [==[${_exe}]==] [==[${_function}]==])\n"
        "set_tests_properties([==[${_name}.${_function}]==] PROPERTIES"
        " ENVIRONMENT [==[${VELMORA_QTEST_ENVIRONMENT}]==]"
        " WORKING_DIRECTORY [==[${_dir}]==] RESOURCE_LOCK [==[${_name}]==])\n")
    endforeach()
  else()
    string(APPEND _content
      "add_test([==[${_name}]==] [==[${_exe}]==])\n"
      "set_tests_properties([==[${_name}]==] PROPERTIES"
      " ENVIRONMENT [==[${VELMORA_QTEST_ENVIRONMENT}]==] WORKING_DIRECTORY [==[${_dir}]==])\n")
  endif()
  file(WRITE "${VELMORA_QTEST_LIST}" "${_content}")
endif()
include("${VELMORA_QTEST_LIST}")
