# Read by cpack for each package: strip, run while the files are staged, stamps the time of
# SOURCE_DATE_EPOCH into Windows images.
set(ENV{SOURCE_DATE_EPOCH} "${CPACK_VZ_SOURCE_DATE_EPOCH}")
