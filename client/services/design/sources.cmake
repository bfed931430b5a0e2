# The services/design area of the client library: its files, named from this folder.
target_sources(zelvane_client_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/font_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/font_service.h
  ${CMAKE_CURRENT_LIST_DIR}/image_provider.cpp
  ${CMAKE_CURRENT_LIST_DIR}/image_provider.h
  ${CMAKE_CURRENT_LIST_DIR}/image_renderer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/image_renderer.h
  ${CMAKE_CURRENT_LIST_DIR}/text_style.h
)
# The image provider is a Qt Quick type.
target_link_libraries(zelvane_client_core PUBLIC Qt6::Quick)
