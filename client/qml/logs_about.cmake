# The logs and about screens: their QML files (named from the qml folder) and bridge sources.
list(APPEND zelvane_qml_names
  screens/AboutScreen.qml
  screens/LogsScreen.qml
  widgets/AboutPanel.qml
  widgets/Badge.qml
  widgets/InfoCard.qml
  widgets/InfoRow.qml
  widgets/LevelMenuItem.qml
  widgets/LineIcon.qml
  widgets/LinkRow.qml
  widgets/LogCard.qml
  widgets/LogsPanel.qml
  widgets/ToolIconButton.qml
)
list(APPEND zelvane_qml_sources
  qml/bridge/logs_about_types.cpp
  qml/bridge/logs_about_types.h
)
