# Tests of the services/device area.
