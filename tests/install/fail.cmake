# cmake -DMESSAGE=<text> -P fail.cmake: a test that fails with the given reason.
message(FATAL_ERROR "${MESSAGE}")
