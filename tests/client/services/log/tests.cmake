# The log suites. The zone is fixed (UTC+8; POSIX writes it "UTC-8") so that local times are known.
zelvane_client_test(log_text_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/log_text_test.cpp ENVIRONMENT "TZ=UTC-8")
zelvane_client_test(file_log_service_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/file_log_service_test.cpp
                    ENVIRONMENT "TZ=UTC-8")
zelvane_client_test(log_service_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/log_service_test.cpp ENVIRONMENT "TZ=UTC-8")
zelvane_client_test(log_filter_model_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/log_filter_model_test.cpp
                    ENVIRONMENT "TZ=UTC-8")
zelvane_client_test(password_in_logs_test
                    SOURCES ${CMAKE_CURRENT_LIST_DIR}/password_in_logs_test.cpp
                            ${CMAKE_CURRENT_LIST_DIR}/../../support/fake_backend.cpp
                            ${CMAKE_CURRENT_LIST_DIR}/../../support/fake_backend.h)
