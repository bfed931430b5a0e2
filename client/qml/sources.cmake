# The QML module: screens, widgets and the theme, named from the qml folder (their place in the
# module), and the C++ types QML sees.
set(zelvane_qml_names
  Main.qml
  Theme.qml
)
set(zelvane_qml_files)
foreach(name IN LISTS zelvane_qml_names)
  set_source_files_properties(qml/${name} PROPERTIES QT_RESOURCE_ALIAS ${name})
  list(APPEND zelvane_qml_files qml/${name})
endforeach()
set_source_files_properties(qml/Theme.qml PROPERTIES QT_QML_SINGLETON_TYPE TRUE)
set(zelvane_qml_sources)
set(zelvane_qml_resources)
