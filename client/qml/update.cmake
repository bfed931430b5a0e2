# The update dialogs: their QML files (named from the qml folder) and bridge sources.
list(APPEND zelvane_qml_names
  widgets/UpdateDialogHost.qml
)
list(APPEND zelvane_qml_sources
  qml/bridge/update_types.cpp
  qml/bridge/update_types.h
)
