# Tests of the services/screens/connection area.
