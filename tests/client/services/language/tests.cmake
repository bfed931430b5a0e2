# The language suite. It embeds a one-text Chinese translation where the application embeds its own
# (":/zelvane/i18n"), so switching is checked on real .qm loading.
find_package(Qt6 6.4 REQUIRED COMPONENTS LinguistTools)
zelvane_client_test(language_service_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/language_service_test.cpp)
qt_add_lrelease(language_service_test TS_FILES ${CMAKE_CURRENT_LIST_DIR}/zelvane_client_zh.ts NO_GLOBAL_TARGET
                QM_FILES_OUTPUT_VARIABLE language_test_qm_files)
qt_add_resources(language_service_test language_test_translations PREFIX /zelvane/i18n
                 BASE ${CMAKE_CURRENT_BINARY_DIR} FILES ${language_test_qm_files})
