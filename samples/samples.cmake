# The sample package and the self-extracting installer made from it:
# HLVinstl.exe in the build directory is the stub hlvinstl-stub, padded with
# zero bytes to the container offset, followed by the order form, the
# Ostrel scenery file (generated here) and the Ostrel situation file, then
# the check record of their CRC-32 checksums that hlvpack writes.
# hlvpack refuses a program longer than the offset, naming both sizes, so
# the build stops there too when the stub has grown too large.

set(HLV_SAMPLE_SOURCE ${CMAKE_SOURCE_DIR}/samples)
set(HLV_SAMPLE_OUTPUT ${CMAKE_BINARY_DIR}/samples)

add_executable(make_scenery ${HLV_SAMPLE_SOURCE}/make_scenery.cpp)
set_target_properties(make_scenery PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${HLV_SAMPLE_OUTPUT})

add_custom_command(
  OUTPUT ${HLV_SAMPLE_OUTPUT}/OSTREL.SC1
  COMMAND make_scenery ${HLV_SAMPLE_OUTPUT}/OSTREL.SC1
  DEPENDS make_scenery
  COMMENT "Generating the sample scenery file OSTREL.SC1"
  VERBATIM)

add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/HLVinstl.exe
  COMMAND hlvpack -o ${CMAKE_BINARY_DIR}/HLVinstl.exe --stub $<TARGET_FILE:hlvinstl-stub>
          ${HLV_SAMPLE_SOURCE}/HLVFORM.DAT ${HLV_SAMPLE_OUTPUT}/OSTREL.SC1
          ${HLV_SAMPLE_SOURCE}/OSTREL3.STN
  DEPENDS hlvpack hlvinstl-stub ${HLV_SAMPLE_SOURCE}/HLVFORM.DAT ${HLV_SAMPLE_OUTPUT}/OSTREL.SC1
          ${HLV_SAMPLE_SOURCE}/OSTREL3.STN
  COMMENT "Making HLVinstl.exe: hlvinstl-stub (at most ${HLV_CONTAINER_OFFSET} bytes) and the sample package"
  VERBATIM)

add_custom_target(sample_installer ALL DEPENDS ${CMAKE_BINARY_DIR}/HLVinstl.exe)
