# Stops the build unless FILE has the SHA-256 digest EXPECTED.
file(SHA256 ${FILE} got)
if(NOT got STREQUAL EXPECTED)
  message(FATAL_ERROR
    "cl100k_base vocabulary digest mismatch: ${FILE}\n"
    "  expected sha256 ${EXPECTED}\n"
    "  got      sha256 ${got}\n"
    "Delete the file to fetch it again; if the mismatch persists the published package has changed.")
endif()
