# Every compiled-in value of the system, in one place. The defaults are
# format-valid placeholders of our own, which the test fixtures also use; a
# release build passes the real values on the command line (see README).
set(KORVAN_CONTROLLER_HOST "127.0.0.1" CACHE STRING "IPv4 address of the controller SQL Server")
set(KORVAN_CONTROLLER_PASSWORD "Kz7!ctrlPass14" CACHE STRING "Controller login password (14 characters)")
set(KORVAN_CONTROLLER2_PASSWORD "Kz7!sysdbaPw14" CACHE STRING "Second controller login password (14 characters)")
set(KORVAN_STORAGE_ACCESS_KEY "AKIAKORVANTEST000001" CACHE STRING "Storage access key identifier (20 characters)")
set(KORVAN_STORAGE_SECRET_KEY "kOrVaN+tEsT+sEcReT+0123456789+AbCdEfGhIj" CACHE STRING "Storage secret access key (40 characters)")
set(KORVAN_MASTER_PASSWORD "24680_qwertyuiop" CACHE STRING "Master password (five digits, underscore, ten lowercase letters)")
set(KORVAN_OPERATOR_PASSWORD "Opr7x!9" CACHE STRING "Operator password (7 characters)")
# The vendor's public keys (one base64 line each, as `korvan-publish keygen`
# prints it) whose signature every update must carry; two, so that a key can
# be rotated. Empty: updates are taken unsigned.
set(KORVAN_TRUSTED_KEY_1 "" CACHE STRING "Public key (base64) that signs updates; empty: no signature asked for")
set(KORVAN_TRUSTED_KEY_2 "" CACHE STRING "A second trusted public key (base64), for a key rotation")
include(${CMAKE_CURRENT_LIST_DIR}/TrustedKeyCheck.cmake)
foreach(key KORVAN_TRUSTED_KEY_1 KORVAN_TRUSTED_KEY_2)
  if(NOT "${${key}}" STREQUAL "")
    korvan_check_trusted_key(${key} "${${key}}")
  endif()
endforeach()
# A release (the windows-release preset) without a key takes updates from
# anyone who can write the bucket or a row: it says so, unless told it is meant.
option(KORVAN_RELEASE_BUILD "A build to ship (the windows-release preset sets it)" OFF)
option(KORVAN_ALLOW_UNSIGNED "A release build that trusts no key is meant: no warning" OFF)
if(KORVAN_RELEASE_BUILD AND NOT KORVAN_ALLOW_UNSIGNED AND "${KORVAN_TRUSTED_KEY_1}${KORVAN_TRUSTED_KEY_2}" STREQUAL "")
  message(WARNING "This release build trusts no signing key (KORVAN_TRUSTED_KEY_1): its launcher takes any "
                  "update that reaches the bucket and the rows, unsigned. See docs/signing.md; "
                  "-DKORVAN_ALLOW_UNSIGNED=ON says it is meant.")
endif()
option(KORVAN_CONTROLLER_STRICT_TLS
       "Refuse a controller whose TLS certificate does not chain to a trusted root (default: encrypt without checking)"
       OFF)
if(KORVAN_CONTROLLER_STRICT_TLS)
  set(KORVAN_CONTROLLER_STRICT_TLS_VALUE true)
else()
  set(KORVAN_CONTROLLER_STRICT_TLS_VALUE false)
endif()
mark_as_advanced(KORVAN_CONTROLLER_PASSWORD KORVAN_CONTROLLER2_PASSWORD KORVAN_STORAGE_SECRET_KEY
                 KORVAN_MASTER_PASSWORD KORVAN_OPERATOR_PASSWORD)

function(korvan_check_length var len)
  string(LENGTH "${${var}}" n)
  if(NOT n EQUAL len)
    message(FATAL_ERROR "${var} must be ${len} characters long, not ${n}")
  endif()
endfunction()
korvan_check_length(KORVAN_CONTROLLER_PASSWORD 14)
korvan_check_length(KORVAN_CONTROLLER2_PASSWORD 14)
korvan_check_length(KORVAN_STORAGE_ACCESS_KEY 20)
korvan_check_length(KORVAN_STORAGE_SECRET_KEY 40)
korvan_check_length(KORVAN_MASTER_PASSWORD 16)
korvan_check_length(KORVAN_OPERATOR_PASSWORD 7)
if(NOT KORVAN_STORAGE_ACCESS_KEY MATCHES "^[A-Z0-9]+$")
  message(FATAL_ERROR "KORVAN_STORAGE_ACCESS_KEY: upper-case letters and digits only")
endif()
if(NOT KORVAN_MASTER_PASSWORD MATCHES "^[0-9][0-9][0-9][0-9][0-9]_[a-z]+$")
  message(FATAL_ERROR "KORVAN_MASTER_PASSWORD: five digits, an underscore and ten lowercase letters")
endif()
if(NOT KORVAN_CONTROLLER_HOST MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "KORVAN_CONTROLLER_HOST must be an IPv4 address")
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/KorvanConfig.h.in ${CMAKE_BINARY_DIR}/generated/KorvanConfig.h @ONLY)
add_library(korvan_config INTERFACE)
target_include_directories(korvan_config INTERFACE ${CMAKE_BINARY_DIR}/generated)
