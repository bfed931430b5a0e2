# The services/shell area of the client library: its files, named from this folder, and the
# platform parts it alone uses (the auto-start entry, the tray host probe).
find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets)
target_sources(zelvane_client_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/auto_start_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/auto_start_service.h
  ${CMAKE_CURRENT_LIST_DIR}/connection_notice_setting.h
  ${CMAKE_CURRENT_LIST_DIR}/connection_notices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/connection_notices.h
  ${CMAKE_CURRENT_LIST_DIR}/single_instance_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/single_instance_service.h
  ${CMAKE_CURRENT_LIST_DIR}/tray_look.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tray_look.h
  ${CMAKE_CURRENT_LIST_DIR}/tray_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tray_service.h
  ${CMAKE_CURRENT_LIST_DIR}/window_close_handler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window_close_handler.h
  ${CMAKE_CURRENT_LIST_DIR}/../platform/auto_start_entry.h
  ${CMAKE_CURRENT_LIST_DIR}/../platform/fake/memory_auto_start_entry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../platform/fake/memory_auto_start_entry.h
)
# The tray icon and its menu are widgets.
target_link_libraries(zelvane_client_core PUBLIC Qt6::Widgets)
