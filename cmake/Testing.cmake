# A GoogleTest program whose tests CTest finds by listing them after the
# build.
#   zk_add_test(NAME source... [LIBS target...] [OWN_MAIN] [LABELS label...]
#               [PROPERTIES property value...])
# LIBS are linked privately, with GoogleTest's main unless OWN_MAIN (the
# program has its own). LABELS and PROPERTIES go on every test found;
# the label "threads" marks the tests that run code on many threads, which
# the thread-sanitizer build runs (preset tsan).
function(zk_add_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "OWN_MAIN" "" "LIBS;LABELS;PROPERTIES")
  add_executable(${name} ${arg_UNPARSED_ARGUMENTS})
  if(arg_OWN_MAIN)
    target_link_libraries(${name} PRIVATE ${arg_LIBS} GTest::gtest)
  else()
    target_link_libraries(${name} PRIVATE ${arg_LIBS} GTest::gtest_main)
  endif()
  set(properties ${arg_PROPERTIES})
  if(arg_LABELS)
    list(APPEND properties LABELS "${arg_LABELS}")
  endif()
  if(properties)
    gtest_discover_tests(${name} PROPERTIES ${properties})
  else()
    gtest_discover_tests(${name})
  endif()
endfunction()
