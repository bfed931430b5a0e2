# From the Linux build: the Windows Qt adapters compile for Windows (syntax only).
add_test(NAME client_windows_adapters_compile
  COMMAND "${CMAKE_CURRENT_LIST_DIR}/qt_adapters_compile_test.sh" "${PROJECT_SOURCE_DIR}" "${ZELVANE_GENERATED_DIR}")
set_tests_properties(client_windows_adapters_compile PROPERTIES SKIP_RETURN_CODE 77)
