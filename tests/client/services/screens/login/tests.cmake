# Tests of the services/screens/login area.
