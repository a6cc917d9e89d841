# The rate years of pricing/rate_years.def, the one place they are written:
# ZK_CALCULATORS, the calculator entries oldest first (each a plugin of
# that name, calculators/<name in lower case>.cc), and the public header
# with a declaration for each, generated into the build tree and installed
# from there (ZK_PUBLIC_HEADER).
include("${CMAKE_CURRENT_LIST_DIR}/RateYearEntries.cmake")
set(zk_rate_years "${PROJECT_SOURCE_DIR}/pricing/rate_years.def")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${zk_rate_years}")
zk_rate_year_entries(ZK_CALCULATORS "${zk_rate_years}")
set(ZK_CALCULATOR_DECLARATIONS)
foreach(calc IN LISTS ZK_CALCULATORS)
  if(ZK_CALCULATOR_DECLARATIONS)
    string(APPEND ZK_CALCULATOR_DECLARATIONS "\n")
  endif()
  string(APPEND ZK_CALCULATOR_DECLARATIONS
    "ZK_EXPORT int ${calc}(char *bill_record, char *pps_record, char *msa_rate_data, char *cbsa_wage_data);")
endforeach()
set(ZK_PUBLIC_HEADER "${PROJECT_BINARY_DIR}/generated/zkpps.h")
configure_file("${PROJECT_SOURCE_DIR}/include/zkpps.h.in" "${ZK_PUBLIC_HEADER}" @ONLY)
