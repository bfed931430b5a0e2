# Reads config/build-settings.json (the deployment constants) at configure time, checks every value's
# shape, and generates build_settings.h. A deployment replaces the JSON file; no source holds the values.

set(ZELVANE_BUILD_SETTINGS_FILE "${PROJECT_SOURCE_DIR}/config/build-settings.json"
    CACHE FILEPATH "JSON file with the deployment constants")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${ZELVANE_BUILD_SETTINGS_FILE}")
file(READ "${ZELVANE_BUILD_SETTINGS_FILE}" _settings_json)

# key:expected length (0 = any length)
set(_settings
    "app_version:0"
    "api_default_version:0"
    "protocol_constant:4"
    "probe_username:8"
    "probe_password:9"
    "device_id_constant:30"
    "app_key_constant:20"
    "config_salt:22"
    "config_file_app_key:13")

foreach(_entry IN LISTS _settings)
  string(REPLACE ":" ";" _pair "${_entry}")
  list(GET _pair 0 _key)
  list(GET _pair 1 _length)
  string(JSON _value ERROR_VARIABLE _error GET "${_settings_json}" "${_key}")
  if(_error)
    message(FATAL_ERROR "build settings: key \"${_key}\" is missing from ${ZELVANE_BUILD_SETTINGS_FILE}")
  endif()
  string(LENGTH "${_value}" _actual)
  if(_length GREATER 0 AND NOT _actual EQUAL _length)
    message(FATAL_ERROR "build settings: \"${_key}\" must be ${_length} characters long, "
                        "but \"${_key}\" in ${ZELVANE_BUILD_SETTINGS_FILE} has ${_actual}")
  endif()
  if(NOT _value MATCHES "^[ -~]*$")
    message(FATAL_ERROR "build settings: \"${_key}\" must hold printable ASCII characters only")
  endif()
  string(REPLACE "\\" "\\\\" _value "${_value}")
  string(REPLACE "\"" "\\\"" _value "${_value}")
  set(ZELVANE_SETTING_${_key} "${_value}")
endforeach()

if(NOT ZELVANE_SETTING_protocol_constant MATCHES "^[0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f]$")
  message(FATAL_ERROR "build settings: \"protocol_constant\" must be four hexadecimal digits")
endif()
if(NOT ZELVANE_SETTING_probe_username MATCHES "^[A-Za-z]+$")
  message(FATAL_ERROR "build settings: \"probe_username\" must hold ASCII letters only")
endif()
if(NOT ZELVANE_SETTING_app_version MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "build settings: \"app_version\" must be a version number such as 1.6.0")
endif()

set(ZELVANE_GENERATED_DIR "${PROJECT_BINARY_DIR}/generated")
configure_file("${PROJECT_SOURCE_DIR}/cmake/build_settings.h.in"
               "${ZELVANE_GENERATED_DIR}/build_settings.h" @ONLY)
