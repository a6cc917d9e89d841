# The rate years of pricing/rate_years.def, the one place they are written:
# ZK_CALCULATORS, the calculator entries oldest first (each a plugin of
# that name, calculators/<name in lower case>.cc), and the public header
# with a declaration for each, generated into the build tree and installed
# from there.
set(zk_rate_years "${PROJECT_SOURCE_DIR}/pricing/rate_years.def")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${zk_rate_years}")
file(STRINGS "${zk_rate_years}" zk_rate_year_lines REGEX "^ZK_RATE_YEAR\\(")
set(ZK_CALCULATORS)
set(ZK_CALCULATOR_DECLARATIONS)
foreach(line IN LISTS zk_rate_year_lines)
  if(NOT line MATCHES "^ZK_RATE_YEAR\\(([A-Z0-9]+), ")
    message(FATAL_ERROR "${zk_rate_years}: cannot read the entry of: ${line}")
  endif()
  list(APPEND ZK_CALCULATORS "${CMAKE_MATCH_1}")
  string(APPEND ZK_CALCULATOR_DECLARATIONS
    "ZK_EXPORT int ${CMAKE_MATCH_1}(char *bill_record, char *pps_record, char *msa_rate_data, char *cbsa_wage_data);\n")
endforeach()
if(NOT ZK_CALCULATORS)
  message(FATAL_ERROR "${zk_rate_years} names no calculator")
endif()
string(REGEX REPLACE "\n$" "" ZK_CALCULATOR_DECLARATIONS "${ZK_CALCULATOR_DECLARATIONS}")
set(ZK_PUBLIC_HEADER "${PROJECT_BINARY_DIR}/generated/zkpps.h")
configure_file("${PROJECT_SOURCE_DIR}/include/zkpps.h.in" "${ZK_PUBLIC_HEADER}" @ONLY)
