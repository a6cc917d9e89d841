# Whether the manager ZKMGR100 is built (ZK_MANAGER): when it is asked for
# (ZK_BUILD_MANAGER) and the libraries it alone needs are found -- the form's
# HTTP server (cpp-httplib), JSON (nlohmann-json) and the print system
# (CUPS). Without one of them the manager, its platform layer, their tests
# and what runs the program are left out, and a warning names what is
# missing; the driver library, the calculators, the batch mode and the tools
# are built all the same.
set(ZK_MANAGER OFF)
if(ZK_BUILD_MANAGER)
  set(zk_manager_missing)
  find_package(PkgConfig)
  if(PkgConfig_FOUND)
    pkg_check_modules(CPPHTTPLIB IMPORTED_TARGET cpp-httplib)
  endif()
  if(NOT CPPHTTPLIB_FOUND)
    list(APPEND zk_manager_missing "cpp-httplib (libcpp-httplib-dev)")
  endif()
  find_package(nlohmann_json 3.10 QUIET)
  if(NOT nlohmann_json_FOUND)
    list(APPEND zk_manager_missing "nlohmann-json (nlohmann-json3-dev)")
  endif()
  find_package(Cups QUIET)
  if(NOT CUPS_FOUND)
    list(APPEND zk_manager_missing "CUPS (libcups2-dev)")
  endif()
  if(zk_manager_missing)
    list(JOIN zk_manager_missing ", " zk_missing_text)
    message(WARNING "The manager ZKMGR100 is not built: missing ${zk_missing_text}")
  else()
    set(ZK_MANAGER ON)
  endif()
endif()
