# The main screen with its sidebar, the statistics and the user screens: QML files (named from the qml folder) and bridge sources.
list(APPEND zelvane_qml_names
  screens/MainScreen.qml
  screens/StatisticsScreen.qml
  screens/UserScreen.qml
  widgets/MainIcon.qml
  widgets/SidebarEntry.qml
  widgets/SidebarNav.qml
  widgets/StatRow.qml
  widgets/UserButton.qml
  widgets/UserInfoRow.qml
  widgets/UserLogoutDialog.qml
)
list(APPEND zelvane_qml_sources
  qml/bridge/main_pages_types.cpp
  qml/bridge/main_pages_types.h
)
