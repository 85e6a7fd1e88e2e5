# Generates a source file that places the program's version into an ELF note
# section (".note.vardel.version"). `readelf -n` shows it, and FileVersionText
# reads it back from any executable path.
configure_file(${CMAKE_CURRENT_LIST_DIR}/version_note.cpp.in
               ${CMAKE_BINARY_DIR}/generated/version_note.cpp @ONLY)
add_library(vardel_version_note OBJECT ${CMAKE_BINARY_DIR}/generated/version_note.cpp)

# Links the note into an executable target; VARDEL_VERSION is the version text
# that --version prints.
function(vardel_stamp_version target)
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:vardel_version_note>)
  target_compile_definitions(${target} PRIVATE VARDEL_VERSION="${PROJECT_VERSION}")
endfunction()
