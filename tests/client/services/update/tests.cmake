# Tests of the services/update area.
