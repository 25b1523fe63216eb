# Writes <pch>.sum, the checksum ccache hashes in place of the precompiled
# header itself (pch_external_checksum). The header file embeds the paths of
# the checkout it was built in, so hashing it would make every object miss the
# cache in another clone; the preprocessed text of the headers it holds is the
# same in every checkout and changes whenever one of them does.
#
#   cmake -DCOMPILER=... -DHEADER=... -DOUTPUT=... -P checksum.cmake
execute_process(
  COMMAND ${COMPILER} -std=c++23 -x c++-header -E -P ${HEADER}
  OUTPUT_FILE ${OUTPUT}.text
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "preprocessing ${HEADER} failed")
endif()
file(SHA256 ${OUTPUT}.text sum)
file(REMOVE ${OUTPUT}.text)
file(WRITE ${OUTPUT} "${sum}\n")
