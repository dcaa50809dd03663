# Run by CPack on its staging tree before the Debian package is made. The directories there are made
# under the umask of whoever builds, which masks CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS too: a
# package built under umask 077 would install /usr/share/settle and /usr/share/doc/settle readable
# by root alone. Debian wants every directory 0755, so each one is set to it outright.
file(GLOB_RECURSE entries LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
file(CHMOD "${CPACK_TEMPORARY_INSTALL_DIRECTORY}" ${entries}
     DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                           WORLD_EXECUTE)
