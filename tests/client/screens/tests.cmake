# In-process tests of the screens and dialogs (offscreen, the real QML module).
include("${CMAKE_CURRENT_LIST_DIR}/logs_about.cmake" OPTIONAL)
include("${CMAKE_CURRENT_LIST_DIR}/update.cmake" OPTIONAL)
include("${CMAKE_CURRENT_LIST_DIR}/login.cmake" OPTIONAL)
include("${CMAKE_CURRENT_LIST_DIR}/connection.cmake" OPTIONAL)
include("${CMAKE_CURRENT_LIST_DIR}/main_pages.cmake" OPTIONAL)
include("${CMAKE_CURRENT_LIST_DIR}/settings.cmake" OPTIONAL)
