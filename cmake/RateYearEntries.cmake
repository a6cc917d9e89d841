# zk_rate_year_entries(<var> <table>): the calculator entries of the
# ZK_RATE_YEAR lines of the rate-year table (pricing/rate_years.def),
# oldest first. Usable from a script (cmake -P) as from the build.
function(zk_rate_year_entries var table)
  file(STRINGS "${table}" lines REGEX "^ZK_RATE_YEAR\\(")
  set(entries)
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^ZK_RATE_YEAR\\(([A-Z0-9]+), ")
      message(FATAL_ERROR "${table}: cannot read the entry of: ${line}")
    endif()
    list(APPEND entries "${CMAKE_MATCH_1}")
  endforeach()
  if(NOT entries)
    message(FATAL_ERROR "${table} names no calculator")
  endif()
  set(${var} ${entries} PARENT_SCOPE)
endfunction()
