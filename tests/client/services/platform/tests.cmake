# Suites of the services/platform area.
zelvane_client_test(platform_xdg_storage_locations_test
                    SOURCES ${CMAKE_CURRENT_LIST_DIR}/xdg_storage_locations_test.cpp)

# The secure entry against a real gnome-keyring, and against a bus without one: one program, two
# CTest entries, each inside its own private session bus made by keyring_session.sh.
add_executable(platform_keychain_test ${CMAKE_CURRENT_LIST_DIR}/keychain_secure_entry_store_test.cpp)
target_link_libraries(platform_keychain_test PRIVATE zelvane_client_core Qt6::Test)
target_include_directories(platform_keychain_test PRIVATE "${CMAKE_CURRENT_LIST_DIR}/../..")
set_target_properties(platform_keychain_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/tests" AUTOMOC ON)
add_test(NAME platform_keychain_test
         COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/keyring_session.sh keyring $<TARGET_FILE:platform_keychain_test>
                 roundTripInGnomeKeyring)
add_test(NAME platform_no_keyring_test
         COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/keyring_session.sh none $<TARGET_FILE:platform_keychain_test>
                 noKeyringStoresNothing)
set_tests_properties(platform_keychain_test platform_no_keyring_test PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
