# Reads config/build-settings.json (the deployment constants) at configure time, checks every value's
# shape, and generates build_settings.h. A deployment replaces the JSON file; no source holds the values.

set(ZELVANE_BUILD_SETTINGS_FILE "${PROJECT_SOURCE_DIR}/config/build-settings.json"
    CACHE FILEPATH "JSON file with the deployment constants")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${ZELVANE_BUILD_SETTINGS_FILE}")
file(READ "${ZELVANE_BUILD_SETTINGS_FILE}" _settings_json)

# key:expected length (0 = any length); "a.b" names b inside the object a. The backend's values,
# then the desktop UI's.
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
set(_ui_settings
    "lookup_primary_url:0"
    "lookup_secondary_url:0"
    "update_primary_url:0"
    "update_secondary_url:0"
    "saas_pattern_secret:24"
    "saas_fallback_secret:25"
    "saas_secret_salt:32"
    "default_serverlist_address:0"
    "website_url:0"
    "copyright_text:0"
    "legacy_pref_prefix:8")
foreach(_platform android windows ios test)
  list(APPEND _ui_settings "signing_platforms.${_platform}.app_id:0" "signing_platforms.${_platform}.secret:24")
endforeach()
list(TRANSFORM _ui_settings REPLACE "signing_platforms.test.secret:24" "signing_platforms.test.secret:15")
list(APPEND _settings ${_ui_settings})

# Each value: present, of its length, printable ASCII; ZELVANE_SETTING_<key, "." as "_">.
foreach(_entry IN LISTS _settings)
  string(REPLACE ":" ";" _pair "${_entry}")
  list(GET _pair 0 _key)
  list(GET _pair 1 _length)
  string(REPLACE "." ";" _path "${_key}")
  string(JSON _value ERROR_VARIABLE _error GET "${_settings_json}" ${_path})
  if(_error)
    message(FATAL_ERROR "build settings: key \"${_key}\" is missing from ${ZELVANE_BUILD_SETTINGS_FILE}")
  endif()
  string(LENGTH "${_value}" _actual)
  if(_length GREATER 0 AND NOT _actual EQUAL _length)
    message(FATAL_ERROR "build settings: \"${_key}\" must be ${_length} characters long, "
                        "but \"${_key}\" in ${ZELVANE_BUILD_SETTINGS_FILE} has ${_actual}")
  endif()
  if(NOT _value MATCHES "^[ -~]+$")
    message(FATAL_ERROR "build settings: \"${_key}\" must be a non-empty text of printable ASCII characters")
  endif()
  if(_key MATCHES "_url$|_address$" AND NOT _value MATCHES "^https://[^ /]+(/.*)?$")
    message(FATAL_ERROR "build settings: \"${_key}\" must be an https:// URL")
  endif()
  if(_key MATCHES "secret" AND NOT _key STREQUAL "saas_fallback_secret" AND NOT _key STREQUAL "signing_platforms.test.secret"
     AND NOT _value MATCHES "^[A-Za-z0-9]+$")
    message(FATAL_ERROR "build settings: \"${_key}\" must hold ASCII letters and digits only")
  endif()
  string(REPLACE "\\" "\\\\" _value "${_value}")
  string(REPLACE "\"" "\\\"" _value "${_value}")
  string(REPLACE "." "_" _name "${_key}")
  set(ZELVANE_SETTING_${_name} "${_value}")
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

if(NOT ZELVANE_SETTING_legacy_pref_prefix MATCHES "\\.$")
  message(FATAL_ERROR "build settings: \"legacy_pref_prefix\" must end with \".\"")
endif()
string(JSON _overrides ERROR_VARIABLE _error GET "${_settings_json}" allow_test_overrides)
string(JSON _overrides_type ERROR_VARIABLE _type_error TYPE "${_settings_json}" allow_test_overrides)
if(_error OR NOT _overrides_type STREQUAL "BOOLEAN")
  message(FATAL_ERROR "build settings: \"allow_test_overrides\" must be true or false")
endif()
if(_overrides)
  set(ZELVANE_SETTING_allow_test_overrides true)
else()
  set(ZELVANE_SETTING_allow_test_overrides false)
endif()
string(JSON _update_key ERROR_VARIABLE _error GET "${_settings_json}" update_signing_public_key)
if(_error OR NOT _update_key MATCHES "^-----BEGIN PUBLIC KEY-----\n[A-Za-z0-9+/=\n]+-----END PUBLIC KEY-----\n?$")
  message(FATAL_ERROR "build settings: \"update_signing_public_key\" must be a public key in PEM form")
endif()
string(REPLACE "\n" "\\n" ZELVANE_SETTING_update_signing_public_key "${_update_key}")

set(ZELVANE_GENERATED_DIR "${PROJECT_BINARY_DIR}/generated")
configure_file("${PROJECT_SOURCE_DIR}/cmake/build_settings.h.in"
               "${ZELVANE_GENERATED_DIR}/build_settings.h" @ONLY)
configure_file("${PROJECT_SOURCE_DIR}/cmake/client_build_settings.h.in"
               "${ZELVANE_GENERATED_DIR}/client_build_settings.h" @ONLY)
