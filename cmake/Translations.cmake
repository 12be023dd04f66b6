# The window's translations. The texts in the sources are Chinese; translations/tavimo_<lang>.ts
# are compiled by lrelease into the program's resources (":/i18n/tavimo_<lang>.qm").
#
# After texts were added or changed, refresh the .ts files from the sources with
#   cmake --build build --target tavimo_lupdate
# then translate the new entries (Qt Linguist, or by hand) and commit the .ts files.
find_package(Qt6 REQUIRED COMPONENTS LinguistTools)

set(TAVIMO_TS_FILES ${PROJECT_SOURCE_DIR}/translations/tavimo_en.ts)

qt_add_lrelease(tavimo_shell TS_FILES ${TAVIMO_TS_FILES} QM_FILES_OUTPUT_VARIABLE tavimo_qm_files)
qt_add_resources(tavimo_shell "translations" PREFIX "/i18n" BASE ${CMAKE_CURRENT_BINARY_DIR}
                 FILES ${tavimo_qm_files})

add_custom_target(tavimo_lupdate
  COMMAND Qt6::lupdate -silent -no-obsolete -locations none -source-language zh_CN
          -target-language en ${PROJECT_SOURCE_DIR}/src -ts ${TAVIMO_TS_FILES}
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  COMMENT "Refreshing the translation sources from the texts in src/"
  VERBATIM)
