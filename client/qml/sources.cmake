# The QML module: screens, widgets and the theme, named from the qml folder (their place in the
# module), and the C++ types QML sees.
set(zelvane_qml_names
  Main.qml
  Theme.qml
  screens/LoadingPage.qml
  screens/PlaceholderScreen.qml
  widgets/BottomBar.qml
  widgets/FocusRing.qml
  widgets/NotificationLayer.qml
  widgets/ReadableText.qml
  widgets/ShieldLogo.qml
  widgets/SvgAsset.qml
  widgets/WindowControlButton.qml
  widgets/WindowFrame.qml
)
# The logs and about screens, and the update dialogs, list their own files beside this one.
set(zelvane_qml_sources qml/bridge/application_view.cpp qml/bridge/application_view.h qml/bridge/qml_services.h)
include("${CMAKE_CURRENT_LIST_DIR}/logs_about.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/update.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/login.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/connection.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/main_pages.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/settings.cmake")
set(zelvane_qml_files)
foreach(name IN LISTS zelvane_qml_names)
  set_source_files_properties(qml/${name} PROPERTIES QT_RESOURCE_ALIAS ${name})
  list(APPEND zelvane_qml_files qml/${name})
endforeach()
set_source_files_properties(qml/Theme.qml PROPERTIES QT_QML_SINGLETON_TYPE TRUE)
