# Sources of libVLMedia generated at build time.

# The ISO 639 language table, from Debian's iso-codes.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(VL_ISO_CODES_JSON_DIR /usr/share/iso-codes/json CACHE PATH "Folder of the iso-codes JSON files")
set(VL_ISO639_JSON ${VL_ISO_CODES_JSON_DIR}/iso_639-2.json)
if(NOT EXISTS ${VL_ISO639_JSON})
  message(FATAL_ERROR "${VL_ISO639_JSON} not found: install the iso-codes package")
endif()
set(VL_GENERATED_DIR ${CMAKE_CURRENT_BINARY_DIR}/generated/VLMedia)
set(VL_ISO639_OUTPUTS ${VL_GENERATED_DIR}/VLISO639Table.h ${VL_GENERATED_DIR}/VLISO639Table.cpp)
set(VL_ISO639_GENERATOR ${CMAKE_CURRENT_SOURCE_DIR}/tools/generate_iso639_table.py)
add_custom_command(
  OUTPUT ${VL_ISO639_OUTPUTS}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VL_GENERATED_DIR}
  COMMAND Python3::Interpreter ${VL_ISO639_GENERATOR} ${VL_ISO639_JSON} ${VL_ISO639_OUTPUTS}
  DEPENDS ${VL_ISO639_GENERATOR} ${VL_ISO639_JSON}
  COMMENT "Generating the ISO 639 language table"
  VERBATIM)
target_sources(VLMedia PRIVATE ${VL_ISO639_OUTPUTS})
