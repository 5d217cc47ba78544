# korvan_check_trusted_key(<name> <value>): stops the configure unless the
# value is a P-256 public key (base64 of its SubjectPublicKeyInfo, as
# `korvan-publish keygen` prints it) whose point openssl reads and finds on
# the curve, and not a key whose private half is published: a build trusting
# it would take updates from anyone who read our tests.
# Run as a script it checks one: cmake -DKEY=<base64> -P cmake/TrustedKeyCheck.cmake
if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)
endif()
set(KORVAN_PUBLISHED_TEST_KEYS
    # tests/unit/platform/SigningTest.cpp: its private key is in the file.
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEPDsXQdK1kGjmm+HbuBcDZZ+LUH1QZ3D1dzre6Kiipx1DCR4gYfiOQL4GahcLX8lDWG2gVux6QT5fkwsN+J1yEg==")

function(korvan_check_trusted_key name value)
  if(NOT value MATCHES "^MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE[A-Za-z0-9+/]+=*$")
    message(FATAL_ERROR "${name} must be a P-256 public key as korvan-publish keygen prints it")
  endif()
  if(value IN_LIST KORVAN_PUBLISHED_TEST_KEYS)
    message(FATAL_ERROR "${name} is the key of the tests, whose private half anyone can read: never trust it")
  endif()
  find_program(KORVAN_OPENSSL openssl)
  if(NOT KORVAN_OPENSSL)
    message(FATAL_ERROR "${name}: openssl is needed to check the key (Debian's openssl package)")
  endif()
  string(MD5 tag "${value}")
  set(dir "${CMAKE_BINARY_DIR}/trusted-key-check-${tag}")
  file(MAKE_DIRECTORY "${dir}")
  file(WRITE "${dir}/${tag}.b64" "${value}\n")
  execute_process(COMMAND ${KORVAN_OPENSSL} base64 -d -A -in "${dir}/${tag}.b64" -out "${dir}/${tag}.der"
                  RESULT_VARIABLE decoded OUTPUT_QUIET ERROR_QUIET)
  execute_process(COMMAND ${KORVAN_OPENSSL} pkey -pubin -inform DER -in "${dir}/${tag}.der" -pubcheck -noout -text
                  RESULT_VARIABLE checked OUTPUT_VARIABLE text ERROR_QUIET)
  # Read back the way it was given: nothing dropped by a lenient decoder.
  execute_process(COMMAND ${KORVAN_OPENSSL} pkey -pubin -inform DER -in "${dir}/${tag}.der" -outform DER
                          -out "${dir}/${tag}.again" RESULT_VARIABLE again OUTPUT_QUIET ERROR_QUIET)
  set(same FALSE)
  if(again EQUAL 0)
    file(READ "${dir}/${tag}.der" given HEX)
    file(READ "${dir}/${tag}.again" written HEX)
    if(given STREQUAL written)
      set(same TRUE)
    endif()
  endif()
  file(REMOVE_RECURSE "${dir}")
  if(NOT decoded EQUAL 0 OR NOT checked EQUAL 0 OR NOT text MATCHES "prime256v1" OR NOT same)
    message(FATAL_ERROR "${name} is not a P-256 public key: its point is not on the curve, or it does not decode")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  korvan_check_trusted_key(KEY "${KEY}")
  message(STATUS "KEY is a P-256 public key")
endif()
