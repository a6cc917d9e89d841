# Man pages made at build time by help2man from a program's --help, with
# the sections of <name>.h2m (name, synopsis, description, exit status) and
# the project's version, installed in share/man/man1. Without help2man the
# programs are built without their pages, and a warning says so. The
# programs that have one are listed in the global property ZK_MAN_PAGES.
#   zk_add_man_page(TARGET H2M_FILE)
find_program(ZK_HELP2MAN help2man)
if(NOT ZK_HELP2MAN)
  message(WARNING "help2man not found (package help2man): the programs are built without their man pages")
endif()

function(zk_add_man_page target h2m)
  if(NOT ZK_HELP2MAN)
    return()
  endif()
  set(page "${CMAKE_CURRENT_BINARY_DIR}/${target}.1")
  add_custom_command(
    OUTPUT "${page}"
    COMMAND "${ZK_HELP2MAN}" --no-info --section=1 "--version-string=${PROJECT_VERSION}"
            "--include=${h2m}" "--output=${page}" "$<TARGET_FILE:${target}>"
    DEPENDS ${target} "${h2m}"
    COMMENT "Writing the man page ${target}.1"
    VERBATIM)
  add_custom_target(${target}_man ALL DEPENDS "${page}")
  install(FILES "${page}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
  set_property(GLOBAL APPEND PROPERTY ZK_MAN_PAGES ${target})
endfunction()
