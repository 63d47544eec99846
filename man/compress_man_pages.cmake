# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) on the staged installation before it
# is packed: Debian keeps manual pages gzip-compressed (gzip -9n, so that the
# package's bytes do not depend on the time of the build).
file(GLOB_RECURSE pages "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/man/man*/*.[1-9]")
foreach(page IN LISTS pages)
  execute_process(COMMAND gzip -9nf "${page}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${page} failed")
  endif()
endforeach()
