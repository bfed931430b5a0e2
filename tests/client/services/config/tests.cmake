# Suites of the services/config area.
zelvane_client_test(config_local_storage_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/local_storage_service_test.cpp)
# Links the backend's credential decoding: both programs must agree on the password and the salt.
zelvane_client_test(config_simple_encryptor_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/simple_encryptor_test.cpp
                    LIBRARIES zelvane_core OpenSSL::Crypto)
