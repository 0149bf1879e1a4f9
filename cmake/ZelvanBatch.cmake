# zelvan-batch, the man pages, the sample picture the host check turns and
# the documentation, all with the version of project().
set(ZELVAN_GENERATED ${PROJECT_BINARY_DIR}/generated)

# Output in app/, beside the zelvan binary: the script runs the zelvan beside itself.
configure_file(${PROJECT_SOURCE_DIR}/batch/zelvan-batch.in
               ${PROJECT_BINARY_DIR}/app/zelvan-batch @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                                GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
configure_file(${PROJECT_SOURCE_DIR}/man/zelvan.1 ${ZELVAN_GENERATED}/zelvan.1 @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/man/zelvan-batch.1.in
               ${ZELVAN_GENERATED}/zelvan-batch.1 @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/docs/changelog.in ${ZELVAN_GENERATED}/changelog @ONLY)

# Man pages and the changelog are installed compressed, as Debian wants them.
find_program(ZELVAN_GZIP gzip REQUIRED)
set(ZELVAN_COMPRESSED)
foreach(file zelvan.1 zelvan-batch.1 changelog)
  set(input ${ZELVAN_GENERATED}/${file})
  add_custom_command(OUTPUT ${ZELVAN_GENERATED}/${file}.gz
                     COMMAND sh -c "\"$0\" -9 -n -c -- \"$1\" > \"$2\""
                             ${ZELVAN_GZIP} ${input} ${ZELVAN_GENERATED}/${file}.gz
                     DEPENDS ${input} VERBATIM)
  list(APPEND ZELVAN_COMPRESSED ${ZELVAN_GENERATED}/${file}.gz)
endforeach()
add_custom_target(zelvan_compressed_docs ALL DEPENDS ${ZELVAN_COMPRESSED})

install(PROGRAMS ${PROJECT_BINARY_DIR}/app/zelvan-batch DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${ZELVAN_GENERATED}/zelvan.1.gz ${ZELVAN_GENERATED}/zelvan-batch.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/samples/sample.png DESTINATION ${CMAKE_INSTALL_DATADIR}/zelvan)
install(FILES ${PROJECT_SOURCE_DIR}/README.md
              ${PROJECT_SOURCE_DIR}/docs/copyright ${ZELVAN_GENERATED}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The pages the README links to, under the same relative names.
install(FILES ${PROJECT_SOURCE_DIR}/docs/batch.md ${PROJECT_SOURCE_DIR}/docs/internals.md
              ${PROJECT_SOURCE_DIR}/docs/performance.md ${PROJECT_SOURCE_DIR}/docs/security.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
