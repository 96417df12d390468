# The .fmu archive: a zip holding modelDescription.xml at its root and the
# library as binaries/linux64/Pomvik2_PomvikFlat.so, built with the default
# build next to the library. Included from src/CMakeLists.txt after the
# library target, where CRV_GENERATED_DIR is set.

set(CRV_FMU_ARCHIVE ${CMAKE_CURRENT_BINARY_DIR}/Pomvik2_PomvikFlat.fmu)
set(CRV_FMU_STAGING ${CMAKE_CURRENT_BINARY_DIR}/fmu_staging)

# The staging folder is made afresh each time, so that nothing stale ends up
# in the archive.
add_custom_command(
  OUTPUT ${CRV_FMU_ARCHIVE}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${CRV_FMU_STAGING}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CRV_FMU_STAGING}/binaries/linux64
  COMMAND ${CMAKE_COMMAND} -E copy ${CRV_GENERATED_DIR}/modelDescription.xml ${CRV_FMU_STAGING}/modelDescription.xml
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:Pomvik2_PomvikFlat>
          ${CRV_FMU_STAGING}/binaries/linux64/Pomvik2_PomvikFlat.so
  COMMAND ${CMAKE_COMMAND} -E rm -f ${CRV_FMU_ARCHIVE}
  COMMAND ${CMAKE_COMMAND} -E chdir ${CRV_FMU_STAGING}
          ${CMAKE_COMMAND} -E tar cf ${CRV_FMU_ARCHIVE} --format=zip modelDescription.xml binaries
  DEPENDS Pomvik2_PomvikFlat ${CRV_GENERATED_DIR}/modelDescription.xml
  COMMENT "Packing Pomvik2_PomvikFlat.fmu"
  VERBATIM)

add_custom_target(Pomvik2_PomvikFlat_fmu ALL DEPENDS ${CRV_FMU_ARCHIVE})
