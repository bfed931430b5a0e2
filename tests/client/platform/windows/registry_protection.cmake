# Tests of the Run-key entry, the data protection and the legacy store.
list(APPEND zelvane_client_windows_test_sources
)
