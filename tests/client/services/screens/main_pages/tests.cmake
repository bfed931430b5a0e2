# Tests of the services/screens/main_pages area.
