# Shared by the scripts CTest reads to list a test program's tests (VelmoraGtestSuites.cmake,
# VelmoraQtTestDiscovery.cmake): each keeps its list beside the program, headed by the settings
# it was made with.

# Sets out to TRUE when the list must be made again: it is missing, the program is newer, or its
# first line is not the settings line given.
function(velmora_listed_tests_stale list exe settings out)
  set(stale TRUE)
  if(EXISTS "${list}" AND NOT "${exe}" IS_NEWER_THAN "${list}")
    file(STRINGS "${list}" first LIMIT_COUNT 1)
    if(first STREQUAL settings)
      set(stale FALSE)
    endif()
  endif()
  set(${out} ${stale} PARENT_SCOPE)
endfunction()

# Sets out to the first group of pattern in each line of text that matches it, when the program
# that printed text ended with rc 0; to nothing otherwise.
function(velmora_listed_names text rc pattern out)
  set(names "")
  if(rc EQUAL 0)
    string(REPLACE "\n" ";" lines "${text}")
    foreach(line IN LISTS lines)
      if(line MATCHES "${pattern}")
        list(APPEND names "${CMAKE_MATCH_1}")
      endif()
    endforeach()
  endif()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()
