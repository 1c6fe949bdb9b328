# Fails unless RemoveSmallRegion and RemoveSmallRegionBuffer are the only symbols that
# LIBRARY defines in its dynamic symbol table (the loader's _init/_fini aside), and both
# are functions.
# Its SONAME must be SONAME.
# Usage: cmake -DNM=<nm> -DOBJDUMP=<objdump> -DLIBRARY=<lib.so> -DSONAME=<name> -P CheckExports.cmake
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}: ${err}")
endif()
string(REPLACE "\n" ";" lines "${out}")
set(exported "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]* *([A-Za-z]) ([^@ ]+)")
    set(type ${CMAKE_MATCH_1})
    set(name ${CMAKE_MATCH_2})
    if(name STREQUAL "_init" OR name STREQUAL "_fini")
      continue()
    endif()
    list(APPEND exported "${type} ${name}")
  endif()
endforeach()
list(SORT exported)
if(NOT exported STREQUAL "T RemoveSmallRegion;T RemoveSmallRegionBuffer")
  message(FATAL_ERROR "${LIBRARY} must export only the functions RemoveSmallRegion and RemoveSmallRegionBuffer; it defines:\n${out}")
endif()
message(STATUS "Exported: ${exported}")

execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT out MATCHES "SONAME +([^\n]+)")
  message(FATAL_ERROR "${LIBRARY} has no SONAME")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL SONAME)
  message(FATAL_ERROR "${LIBRARY} has the SONAME ${CMAKE_MATCH_1}, expected ${SONAME}")
endif()
