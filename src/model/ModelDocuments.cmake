# The model's GUID, setup document, info document, FMI modelDescription.xml and
# configuration header (counts, value references, start values), all generated
# from the one model table, so they cannot drift apart.
#
# Sets in the including scope:
#   CRV_GENERATED_DIR            where the generated files go (also the include
#                                directory of Pomvik2_PomvikFlat_documents.h and
#                                Pomvik2_PomvikFlat_config.h)
#   CRV_MODEL_DOCUMENT_SOURCES   the generated sources to compile into the model

find_package(Python3 COMPONENTS Interpreter REQUIRED)

set(CRV_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)

set(CRV_MODEL_TABLE ${CMAKE_CURRENT_LIST_DIR}/Pomvik2_PomvikFlat_table.json)
set(CRV_MODEL_DOCUMENT_GENERATOR ${CMAKE_CURRENT_LIST_DIR}/generate_documents.py)

set(CRV_MODEL_DOCUMENT_OUTPUTS
    ${CRV_GENERATED_DIR}/Pomvik2_PomvikFlat_documents.h
    ${CRV_GENERATED_DIR}/Pomvik2_PomvikFlat_documents.cpp
    ${CRV_GENERATED_DIR}/Pomvik2_PomvikFlat_config.h
    ${CRV_GENERATED_DIR}/Pomvik2_PomvikFlat_init.xml
    ${CRV_GENERATED_DIR}/Pomvik2_PomvikFlat_info.xml
    ${CRV_GENERATED_DIR}/modelDescription.xml)

add_custom_command(
  OUTPUT ${CRV_MODEL_DOCUMENT_OUTPUTS}
  COMMAND ${Python3_EXECUTABLE} ${CRV_MODEL_DOCUMENT_GENERATOR} ${CRV_MODEL_TABLE}
          ${CRV_GENERATED_DIR}
  DEPENDS ${CRV_MODEL_DOCUMENT_GENERATOR} ${CRV_MODEL_TABLE}
  COMMENT "Generating the model documents from Pomvik2_PomvikFlat_table.json"
  VERBATIM)

# The headers are listed too, so that every source of the model library waits
# for them before compiling.
set(CRV_MODEL_DOCUMENT_SOURCES
    ${CRV_GENERATED_DIR}/Pomvik2_PomvikFlat_documents.cpp
    ${CRV_GENERATED_DIR}/Pomvik2_PomvikFlat_documents.h
    ${CRV_GENERATED_DIR}/Pomvik2_PomvikFlat_config.h)
