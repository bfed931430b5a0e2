# The services/shell area of the client library: its files, named from this folder, and the
# platform parts it alone uses (the auto-start entry, the tray host probe).
find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets DBus)
find_library(ZELVANE_XCB_LIBRARY xcb REQUIRED)
target_sources(zelvane_client_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/auto_start_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/auto_start_service.h
  ${CMAKE_CURRENT_LIST_DIR}/single_instance_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/single_instance_service.h
  ${CMAKE_CURRENT_LIST_DIR}/tray_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tray_service.h
  ${CMAKE_CURRENT_LIST_DIR}/window_close_handler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window_close_handler.h
  ${CMAKE_CURRENT_LIST_DIR}/../platform/auto_start_entry.h
  ${CMAKE_CURRENT_LIST_DIR}/../platform/fake/memory_auto_start_entry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../platform/fake/memory_auto_start_entry.h
  ${CMAKE_CURRENT_LIST_DIR}/../platform/linux/tray_host_probe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../platform/linux/tray_host_probe.h
  ${CMAKE_CURRENT_LIST_DIR}/../platform/linux/xdg_auto_start_entry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../platform/linux/xdg_auto_start_entry.h
)
# The tray icon and its menu are widgets; the tray host is found on the session bus or, for an
# XEmbed tray, on the X display.
target_link_libraries(zelvane_client_core PUBLIC Qt6::Widgets Qt6::DBus ${ZELVANE_XCB_LIBRARY})
