// The catalog suite's scripted HTTPS server, compiled into this suite too for the session tests.
#include "catalog/https_test_server.cpp"
