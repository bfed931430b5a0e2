# Tests of the services/shell area.
