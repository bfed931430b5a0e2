# The logs and about screens: their QML files (named from the qml folder) and bridge sources.
list(APPEND zelvane_qml_names
  screens/AboutScreen.qml
  screens/LogsScreen.qml
)
list(APPEND zelvane_qml_sources
  qml/bridge/logs_about_types.cpp
  qml/bridge/logs_about_types.h
)
