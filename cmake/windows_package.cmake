# The Windows ZIP: both programs, the pages, the help document and an empty
# bin/ folder where yt-dlp.exe, ffmpeg.exe and ffprobe.exe go (the tool
# search looks there, beside the program). No installer and so no
# uninstaller: the self-update treats such a copy as installed by hand.
install(TARGETS vellomi vellomi-serve RUNTIME DESTINATION .)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/web/ DESTINATION web)
install(FILES ${PROJECT_SOURCE_DIR}/res/설명서.html DESTINATION .)
install(DIRECTORY DESTINATION bin)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME Vellomi)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME Vellomi-${PROJECT_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)
