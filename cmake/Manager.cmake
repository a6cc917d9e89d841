# Whether the manager ZKMGR100 is built (ZK_MANAGER): when it is asked for
# (ZK_BUILD_MANAGER) and the libraries it needs are found -- the HTTP layer
# (http/, on Boost), JSON (nlohmann-json) and the print system (CUPS). Without one of them the manager, its platform layer, their tests
# and what runs the program are left out, and a warning names what is
# missing; the driver library, the calculators, the batch mode and the tools
# are built all the same.
set(ZK_MANAGER OFF)
if(ZK_BUILD_MANAGER)
  set(zk_manager_missing)
  if(NOT ZK_HTTP)
    list(APPEND zk_manager_missing "Boost (libboost1.81-dev)")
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
