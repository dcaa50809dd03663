# Run by CPack on its staging tree before the Debian package is made: Debian wants manual pages
# and the changelog compressed with gzip -9, without a time stamp so that the package is the same
# for the same sources.
set(staged "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
file(GLOB_RECURSE manual_pages "${staged}/share/man/*.[1-9]")
foreach(file IN LISTS manual_pages ITEMS "${staged}/share/doc/settle/changelog")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "compress_docs: ${file} is not in the staging tree")
  endif()
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "compress_docs: gzip failed on ${file}")
  endif()
endforeach()
