// The catalog suite's certificate maker (and scripted server), compiled into this suite too.
#include "catalog/https_test_server.cpp"
