# The core area of the client library: its files, named from this folder.
target_sources(zelvane_client_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/app_initialization.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app_initialization.h
  ${CMAKE_CURRENT_LIST_DIR}/app_navigator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app_navigator.h
  ${CMAKE_CURRENT_LIST_DIR}/app_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app_state.h
  ${CMAKE_CURRENT_LIST_DIR}/area_registrations.h
  ${CMAKE_CURRENT_LIST_DIR}/register_connection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/register_login.cpp
  ${CMAKE_CURRENT_LIST_DIR}/register_logs_about.cpp
  ${CMAKE_CURRENT_LIST_DIR}/register_main_pages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/register_settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/register_shell.cpp
  ${CMAKE_CURRENT_LIST_DIR}/register_update.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dependency_injection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dependency_injection.h
  ${CMAKE_CURRENT_LIST_DIR}/log.h
  ${CMAKE_CURRENT_LIST_DIR}/logo_manager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/logo_manager.h
  ${CMAKE_CURRENT_LIST_DIR}/platform_service_factory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platform_service_factory.h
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
# The OS's forms of the platform facilities.
if(WIN32)
  target_sources(zelvane_client_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/platform_service_factory_windows.cpp)
else()
  target_sources(zelvane_client_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/platform_service_factory_linux.cpp)
endif()
