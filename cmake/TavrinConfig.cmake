# Build-time configuration of the application: the addresses of the makers' web service, the
# sign-in service and the update endpoint, the sign-in key and the update key. One generated header
# (target tavrin::config) carries them to the executable and the same values reach the page's build
# as Vite environment variables (tavrin_page_env), so the two can never disagree. Nothing here can
# be changed at run time.
#
# The defaults are the local build: the stand-in services on 127.0.0.1 and a test update key whose
# secret half lives under tests/keys/. A release build passes the real values, for example
#   cmake -DTAVRIN_SITE_URL=https://tavrin.art -DTAVRIN_SITE_HOST=tavrin.art ...
include_guard(GLOBAL)

set(TAVRIN_PRODUCT_NAME "Tavrin")
set(TAVRIN_VERSION "${PROJECT_VERSION}")
set(TAVRIN_IDENTIFIER "art.tavrin.recorder")

set(TAVRIN_SITE_URL "http://127.0.0.1:3000" CACHE STRING
    "Base address of the makers' web service (the page's siteUrl)")
set(TAVRIN_SITE_HOST "tavrin.example" CACHE STRING
    "Host of the makers' site, reachable by the page over https")
set(TAVRIN_AUTH_URL "http://127.0.0.1:54321" CACHE STRING
    "Address of the sign-in service's project")
# The local stand-in's project key (tools/standin): the key that a local build must carry to sign in.
set(TAVRIN_AUTH_KEY "sb_publishable_tavrin_local_standin_key_000001" CACHE STRING
    "Publishable key of the sign-in project (public by design: it ships inside the page)")
# "tavrin-local-publishable-key" is a key that no stand-in accepts: a build folder holding it takes
# the stand-in's key.
if(TAVRIN_AUTH_KEY STREQUAL "tavrin-local-publishable-key")
  set_property(CACHE TAVRIN_AUTH_KEY PROPERTY VALUE "sb_publishable_tavrin_local_standin_key_000001")
endif()
set(TAVRIN_AUTH_DOMAIN "signin.tavrin.example" CACHE STRING
    "Domain under which the sign-in service runs its projects")
set(TAVRIN_UPDATE_ENDPOINT "http://127.0.0.1:3000/velmo/{{target}}-{{arch}}/latest.json" CACHE STRING
    "The update endpoint; {{target}} and {{arch}} are filled in by the updater")
# Test key, id 2647AD1FF7531D12: the base64 of a minisign public-key file.
set(TAVRIN_TEST_UPDATE_PUBKEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMjY0N0FEMUZGNzUzMUQxMgpSV1FTSFZQM0g2MUhKaVp0SXY5Z3NmOWd4cktpbk1DR2crNmhQNnYvc0VQUyszcVdPU2lDUmpkWgo=")
set(TAVRIN_UPDATE_PUBKEY "${TAVRIN_TEST_UPDATE_PUBKEY}"
    CACHE STRING "The updater's public key (base64 of a minisign public-key file)")

# WebDriver automation (`--automation`): WebKitWebDriver may then drive the application's windows.
# On for development and test builds, off by default for a Release build; a build without it
# refuses the flag.
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  set(_automation_default OFF)
else()
  set(_automation_default ON)
endif()
option(TAVRIN_AUTOMATION "Allow WebDriver automation of the application (--automation)"
       ${_automation_default})

# The values end up in C++ string literals and in environment variables: keep them plain.
foreach(var TAVRIN_SITE_URL TAVRIN_SITE_HOST TAVRIN_AUTH_URL TAVRIN_AUTH_KEY TAVRIN_AUTH_DOMAIN
            TAVRIN_UPDATE_ENDPOINT TAVRIN_UPDATE_PUBKEY)
  if("${${var}}" MATCHES "[\"\\\\\n\r\t ]")
    message(FATAL_ERROR "${var} may not contain quotes, backslashes or white space")
  endif()
endforeach()
if(NOT TAVRIN_SITE_URL MATCHES "^https?://[^/@]+$")
  message(FATAL_ERROR "TAVRIN_SITE_URL must be http(s)://host[:port] without a path")
endif()
if(NOT TAVRIN_AUTH_URL MATCHES "^https?://[^/@]+$")
  message(FATAL_ERROR "TAVRIN_AUTH_URL must be http(s)://host[:port] without a path")
endif()
# A publishable key of the sign-in service: its fixed prefix, then letters, digits, "_" and "-".
# Anything else (a secret key above all, which must never ship inside the page) is refused.
set(TAVRIN_AUTH_KEY_FORM "^sb_publishable_[A-Za-z0-9_-]+$")
if(NOT TAVRIN_AUTH_KEY MATCHES "${TAVRIN_AUTH_KEY_FORM}")
  message(FATAL_ERROR "TAVRIN_AUTH_KEY must be a publishable key of the sign-in service "
                      "(sb_publishable_ followed by letters, digits, _ or -); a build folder "
                      "configured with another value keeps it: reconfigure with -UTAVRIN_AUTH_KEY "
                      "for the default")
endif()
# The bytes of base64 text as lower-case hexadecimal digits, two a byte; empty when the text holds
# a character outside the standard alphabet. Padding ends the text; bits left over are dropped.
function(tavrin_base64_hex text out)
  set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  string(LENGTH "${text}" length)
  set(hex "")
  set(bits 0)
  set(held 0)
  set(i 0)
  while(i LESS length)
    string(SUBSTRING "${text}" ${i} 1 char)
    math(EXPR i "${i} + 1")
    if(char STREQUAL "=")
      break()
    endif()
    string(FIND "${alphabet}" "${char}" value)
    if(value EQUAL -1)
      set(${out} "" PARENT_SCOPE)
      return()
    endif()
    math(EXPR bits "((${bits} << 6) | ${value}) & 4095")
    math(EXPR held "${held} + 6")
    if(held GREATER_EQUAL 8)
      math(EXPR held "${held} - 8")
      math(EXPR byte "(${bits} >> ${held}) & 255" OUTPUT_FORMAT HEXADECIMAL)
      string(SUBSTRING "${byte}" 2 -1 byte)
      string(LENGTH "${byte}" digits)
      if(digits EQUAL 1)
        set(byte "0${byte}")
      endif()
      string(APPEND hex "${byte}")
    endif()
  endwhile()
  string(TOLOWER "${hex}" hex)
  set(${out} "${hex}" PARENT_SCOPE)
endfunction()

# The 32 bytes of the Ed25519 key (64 hexadecimal digits) in an update key: base64 of a minisign
# public-key file, whose second line is base64 of "Ed", the key id (8 bytes) and the key. Empty
# when the text is no such key. Keys are compared by these bytes: the comment line, the key id and
# the way the base64 is written say nothing about which key it is.
function(tavrin_update_key_bytes text out)
  set(${out} "" PARENT_SCOPE)
  tavrin_base64_hex("${text}" file)
  # The key line: from the byte after the first line feed to the next line feed (or the end).
  string(LENGTH "${file}" length)
  set(start -1)
  set(end ${length})
  set(i 0)
  while(i LESS length)
    string(SUBSTRING "${file}" ${i} 2 byte)
    if(byte STREQUAL "0a")
      if(start EQUAL -1)
        math(EXPR start "${i} + 2")
      else()
        set(end ${i})
        break()
      endif()
    endif()
    math(EXPR i "${i} + 2")
  endwhile()
  if(start EQUAL -1)
    return()
  endif()
  set(line "")
  set(i ${start})
  while(i LESS end)
    string(SUBSTRING "${file}" ${i} 2 byte)
    math(EXPR code "0x${byte}")
    if(NOT code EQUAL 13)
      if(code LESS 33 OR code GREATER 126)
        return()
      endif()
      string(ASCII ${code} char)
      string(APPEND line "${char}")
    endif()
    math(EXPR i "${i} + 2")
  endwhile()
  tavrin_base64_hex("${line}" raw)
  string(LENGTH "${raw}" raw_length)
  if(NOT raw_length EQUAL 84 OR NOT raw MATCHES "^4564")
    return()
  endif()
  string(SUBSTRING "${raw}" 20 64 key)
  set(${out} "${key}" PARENT_SCOPE)
endfunction()

# The test key's secret half is in the repository: anyone can sign updates for it. Only a build
# whose update endpoint is on this machine (the stand-in) may trust it, however its key is written.
tavrin_update_key_bytes("${TAVRIN_UPDATE_PUBKEY}" TAVRIN_UPDATE_KEY_BYTES)
tavrin_update_key_bytes("${TAVRIN_TEST_UPDATE_PUBKEY}" TAVRIN_TEST_UPDATE_KEY_BYTES)
if(TAVRIN_UPDATE_KEY_BYTES STREQUAL "")
  message(FATAL_ERROR "TAVRIN_UPDATE_PUBKEY is not an update key: the base64 of a minisign "
                      "Ed25519 public-key file")
endif()
set(TAVRIN_LOOPBACK_URL_FORM
    "^https?://(127\\.[0-9]+\\.[0-9]+\\.[0-9]+|localhost|\\[::1\\])(:[0-9]+)?/")
if(TAVRIN_UPDATE_KEY_BYTES STREQUAL TAVRIN_TEST_UPDATE_KEY_BYTES AND
   NOT TAVRIN_UPDATE_ENDPOINT MATCHES "${TAVRIN_LOOPBACK_URL_FORM}")
  message(FATAL_ERROR "TAVRIN_UPDATE_PUBKEY is the test update key, whose secret half anyone can "
                      "read: it is trusted only with an update endpoint on this machine "
                      "(127.0.0.1, localhost or [::1]). Pass the release key's TAVRIN_UPDATE_PUBKEY "
                      "for ${TAVRIN_UPDATE_ENDPOINT}")
endif()
if(NOT TAVRIN_SITE_HOST MATCHES "^[A-Za-z0-9.-]+$" OR NOT TAVRIN_AUTH_DOMAIN MATCHES "^[A-Za-z0-9.-]+$")
  message(FATAL_ERROR "TAVRIN_SITE_HOST and TAVRIN_AUTH_DOMAIN must be bare host names")
endif()

# The page reaches the sign-in service over https only at its own project host. Granting every
# subdomain of the provider's domain would let requests (and the user's token) reach other
# customers' projects, so when the project address is https its exact host is the grant; a local
# build (plain http on loopback) keeps the domain-wide pattern, which nothing there can reach.
set(TAVRIN_AUTH_ALLOW_HOST "*.${TAVRIN_AUTH_DOMAIN}")
if(TAVRIN_AUTH_URL MATCHES "^https://([^/:@]+)")
  set(_auth_host "${CMAKE_MATCH_1}")
  string(TOLOWER "${_auth_host}" _auth_host_lc)
  string(TOLOWER "${TAVRIN_AUTH_DOMAIN}" _auth_domain_lc)
  string(LENGTH "${_auth_domain_lc}" _dl)
  string(LENGTH "${_auth_host_lc}" _hl)
  math(EXPR _start "${_hl} - ${_dl} - 1")
  if(_start LESS 1)
    message(FATAL_ERROR "TAVRIN_AUTH_URL's host must be a subdomain of TAVRIN_AUTH_DOMAIN")
  endif()
  string(SUBSTRING "${_auth_host_lc}" ${_start} -1 _tail)
  if(NOT _tail STREQUAL ".${_auth_domain_lc}")
    message(FATAL_ERROR "TAVRIN_AUTH_URL's host must be a subdomain of TAVRIN_AUTH_DOMAIN")
  endif()
  set(TAVRIN_AUTH_ALLOW_HOST "${_auth_host_lc}")
endif()

set(TAVRIN_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/config.h.in
               ${TAVRIN_GENERATED_DIR}/include/tavrin/config.h @ONLY)
add_library(tavrin_config INTERFACE)
add_library(tavrin::config ALIAS tavrin_config)
target_include_directories(tavrin_config INTERFACE ${TAVRIN_GENERATED_DIR}/include)

# The environment of the page's build, read where the build command is made:
#   get_property(env GLOBAL PROPERTY TAVRIN_PAGE_ENV)   ->  cmake -E env ${env} npm run build
# Global, because this file is included once (include_guard) in whichever folder comes first. The
# same values go into a file that rewrites only when they change, so the page build can depend on
# it (TAVRIN_PAGE_ENV_FILE) and a changed value builds the page anew.
set(_page_env
    "VITE_SITE_URL=${TAVRIN_SITE_URL}"
    "VITE_AUTH_URL=${TAVRIN_AUTH_URL}"
    "VITE_AUTH_KEY=${TAVRIN_AUTH_KEY}"
    "VITE_APP_VERSION=${TAVRIN_VERSION}")
string(JOIN "\n" _page_env_text ${_page_env})
file(CONFIGURE OUTPUT ${TAVRIN_GENERATED_DIR}/page.env CONTENT "${_page_env_text}\n" @ONLY)
set_property(GLOBAL PROPERTY TAVRIN_PAGE_ENV ${_page_env})
set_property(GLOBAL PROPERTY TAVRIN_PAGE_ENV_FILE ${TAVRIN_GENERATED_DIR}/page.env)
