velm_test(pg_decoders_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/pg_decoders_test.cpp LIBS db_engines)
