# The login screen: QML files (named from the qml folder) and bridge sources.
list(APPEND zelvane_qml_names
  screens/LoginScreen.qml
  widgets/LoginButton.qml
  widgets/LoginField.qml
  widgets/LoginSidebar.qml
)
list(APPEND zelvane_qml_sources
  qml/bridge/login_types.cpp
  qml/bridge/login_types.h
)
