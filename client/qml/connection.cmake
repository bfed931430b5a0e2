# The connection screen: QML files (named from the qml folder) and bridge sources.
list(APPEND zelvane_qml_names
  screens/ConnectionScreen.qml
  widgets/ConnectionButton.qml
  widgets/ConnectionIcon.qml
  widgets/ServerChooser.qml
  widgets/ServerLatencyBadge.qml
  widgets/ServerSelector.qml
)
list(APPEND zelvane_qml_sources
  qml/bridge/connection_types.cpp
  qml/bridge/connection_types.h
)
