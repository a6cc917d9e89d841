# Checks that a shared library exports exactly the symbols in WANT.
# cmake -DLIBRARY=... -DNM=... -DWANT=a;b -P exports_test.cmake
execute_process(COMMAND "${NM}" -D --defined-only "${LIBRARY}" RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${out}")
set(exported)
foreach(line IN LISTS lines)
  # The address sanitizer adds a marker of its own beside each exported
  # variable (__odr_asan.<name>); it is not the library's.
  if(line MATCHES "^[0-9a-fA-F]+ [A-Za-z] (.+)$")
    set(name "${CMAKE_MATCH_1}")
    if(NOT name MATCHES "^__odr_asan[.]")
      list(APPEND exported "${name}")
    endif()
  endif()
endforeach()
list(SORT exported)
set(want ${WANT})
list(SORT want)
if(NOT exported STREQUAL want)
  message(FATAL_ERROR "${LIBRARY} exports [${exported}], expected [${want}]")
endif()
