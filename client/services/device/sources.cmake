# The services/device area of the client library: its files, named from this folder, and the
# platform's device identity beside the other platform facilities.
target_sources(zelvane_client_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/about_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/about_model.h
  ${CMAKE_CURRENT_LIST_DIR}/device_info.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device_info.h
  ${CMAKE_CURRENT_LIST_DIR}/../platform/device_identity.h
  ${CMAKE_CURRENT_LIST_DIR}/../platform/fake/fixed_device_identity.h
)
