# The update dialogs: their QML files (named from the qml folder) and bridge sources.
list(APPEND zelvane_qml_names
  widgets/NoUpdateDialog.qml
  widgets/UpdateDialog.qml
  widgets/UpdateDialogButton.qml
  widgets/UpdateDialogHost.qml
  widgets/UpdateProgressDialog.qml
)
list(APPEND zelvane_qml_sources
  qml/bridge/update_types.cpp
  qml/bridge/update_types.h
)
