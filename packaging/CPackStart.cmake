# Read by cpack for each package, before it stages the files. The package of an earlier run
# goes first, so that a run that fails (a wrong signing password, say) leaves no package
# under the release name.
file(REMOVE ${CPACK_PACKAGE_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}.${CPACK_VZ_ARCHIVE})
