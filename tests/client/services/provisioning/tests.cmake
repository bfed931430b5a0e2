# Provisioning: configuration files, server lists, branding, domain history.
set(zelvane_provisioning_support "${CMAKE_CURRENT_LIST_DIR}/provisioning_test_support.h")
set(zelvane_provisioning_backend "${CMAKE_CURRENT_LIST_DIR}/../api/api_test_support.h"
    "${CMAKE_CURRENT_LIST_DIR}/../../support/fake_backend.cpp" "${CMAKE_CURRENT_LIST_DIR}/../../support/fake_backend.h")
zelvane_client_test(client_config_file_manager_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/config_file_manager_test.cpp
                    ${zelvane_provisioning_support})
# Links the backend's own reading of the files (zelvane_api, on zelvane_core).
zelvane_client_test(client_backend_reads_ui_files_test
                    SOURCES ${CMAKE_CURRENT_LIST_DIR}/backend_reads_ui_files_test.cpp ${zelvane_provisioning_support}
                            ${zelvane_provisioning_backend}
                    LIBRARIES zelvane_api)
zelvane_client_test(client_server_list_manager_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/server_list_manager_test.cpp
                    ${zelvane_provisioning_support} ${zelvane_provisioning_backend})
zelvane_client_test(client_branding_service_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/branding_service_test.cpp
                    ${zelvane_provisioning_support})
zelvane_client_test(client_domain_history_service_test
                    SOURCES ${CMAKE_CURRENT_LIST_DIR}/domain_history_service_test.cpp)
