# The settings screen: QML files (named from the qml folder) and bridge sources.
list(APPEND zelvane_qml_names
  screens/SettingsScreen.qml
  widgets/RoutingModeSelector.qml
  widgets/SettingsApplyButton.qml
  widgets/SettingsCard.qml
  widgets/SettingsLanguageChoice.qml
  widgets/SettingsRadioMarker.qml
  widgets/SettingsSectionTitle.qml
  widgets/SettingsSwitchRow.qml
)
list(APPEND zelvane_qml_sources
  qml/bridge/settings_types.cpp
  qml/bridge/settings_types.h
)
