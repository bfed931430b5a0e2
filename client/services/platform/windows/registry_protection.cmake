# The Run-key entry, the per-user data protection and the legacy store under %APPDATA%.
list(APPEND zelvane_client_windows_sources
)
