# The core area of the client library: its files, named from this folder.
target_sources(zelvane_client_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/log.h
  ${CMAKE_CURRENT_LIST_DIR}/logo_manager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/logo_manager.h
  ${CMAKE_CURRENT_LIST_DIR}/service_registry.h
  ${CMAKE_CURRENT_LIST_DIR}/version_info.cpp
  ${CMAKE_CURRENT_LIST_DIR}/version_info.h
  ${CMAKE_CURRENT_LIST_DIR}/async_operation_manager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/async_operation_manager.h
  ${CMAKE_CURRENT_LIST_DIR}/clock.h
  ${CMAKE_CURRENT_LIST_DIR}/qt_clock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qt_clock.h
  ${CMAKE_CURRENT_LIST_DIR}/errors/api_exception.cpp
  ${CMAKE_CURRENT_LIST_DIR}/errors/api_exception.h
  ${CMAKE_CURRENT_LIST_DIR}/errors/error_handler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/errors/error_handler.h
  ${CMAKE_CURRENT_LIST_DIR}/errors/error_messages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/errors/error_messages.h
  ${CMAKE_CURRENT_LIST_DIR}/errors/message_language.h
  ${CMAKE_CURRENT_LIST_DIR}/errors/notifier.h
)
