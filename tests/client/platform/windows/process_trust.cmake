# Tests of the elevated start, the listener check, the device name, the download folder and the installer launch.
list(APPEND zelvane_client_windows_test_sources
)
