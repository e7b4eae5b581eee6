# Build settings shared by the utility and omftool: the DES keys, the fill
# byte of a blank MAC field and the OEM data access value. The defaults are
# test keys; a product build sets its own, for example
#   cmake -DROMSMITH_KEY1=0123456789ABCDEF -DROMSMITH_KEY3=...
set(ROMSMITH_KEY1 "3A91C45E07B268DF" CACHE STRING "DES key 1 (and key 2), 16 hex digits")
set(ROMSMITH_KEY3 "5C1E8B73A60DF249" CACHE STRING "DES key 3, 16 hex digits")
set(ROMSMITH_BLANK_MAC_FILL "0x20" CACHE STRING "Fill byte of a blank MAC field")
set(ROMSMITH_OEM_ACCESS "4F454D31" CACHE STRING "OEM data access value, 8 hex digits (bytes in order)")

function(romsmith_hex_bytes out hex count)
  string(LENGTH "${hex}" len)
  math(EXPR want "${count} * 2")
  if(NOT len EQUAL want OR NOT hex MATCHES "^[0-9A-Fa-f]+$")
    message(FATAL_ERROR "${out}: '${hex}' must be ${want} hexadecimal digits")
  endif()
  set(bytes "")
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    math(EXPR pos "${i} * 2")
    string(SUBSTRING "${hex}" ${pos} 2 b)
    list(APPEND bytes "0x${b}")
  endforeach()
  list(JOIN bytes ", " joined)
  set(${out} "${joined}" PARENT_SCOPE)
endfunction()

romsmith_hex_bytes(ROMSMITH_KEY1_BYTES "${ROMSMITH_KEY1}" 8)
romsmith_hex_bytes(ROMSMITH_KEY3_BYTES "${ROMSMITH_KEY3}" 8)
romsmith_hex_bytes(ROMSMITH_OEM_ACCESS_BYTES "${ROMSMITH_OEM_ACCESS}" 4)
if(NOT ROMSMITH_BLANK_MAC_FILL MATCHES "^0x[0-9A-Fa-f][0-9A-Fa-f]?$")
  message(FATAL_ERROR "ROMSMITH_BLANK_MAC_FILL: '${ROMSMITH_BLANK_MAC_FILL}' must be a byte such as 0x20")
endif()

set(ROMSMITH_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
configure_file(${PROJECT_SOURCE_DIR}/cmake/build_settings.h.in ${ROMSMITH_GENERATED_DIR}/build_settings.h @ONLY)
