# Tests of the services/screens/settings area.
