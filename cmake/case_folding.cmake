# Turns Unicode's CaseFolding.txt into C++ initialisers for a case folding table. STATUSES
# picks the mappings: CF (default) is full folding, what str.casefold() applies; CS is simple
# folding, one code point for one, as file systems compare names. Run as:
#   cmake -DINPUT=<CaseFolding.txt> -DOUTPUT=<table.inc> [-DSTATUSES=CS] -P case_folding.cmake
# Each output line is {code point, {folded code points}}, in the file's code point order.

if(NOT EXISTS "${INPUT}")
  message(FATAL_ERROR "CaseFolding.txt not found at '${INPUT}' (Debian package unicode-data)")
endif()

if(NOT STATUSES)
  set(STATUSES CF)
endif()
if(NOT STATUSES MATCHES "^[CFST]+$")
  message(FATAL_ERROR "STATUSES must be letters of C, F, S, T (got '${STATUSES}')")
endif()

file(READ "${INPUT}" content)
# Fields are separated by ';', which CMake would read as list separators.
string(REPLACE ";" "|" content "${content}")
string(REGEX MATCHALL "\n[0-9A-F]+\\| [${STATUSES}]\\| [0-9A-F ]+\\|" entries "${content}")

string(REGEX MATCH "CaseFolding-[0-9.]+\\.txt" version "${content}")
set(out "// Generated from ${version} (statuses ${STATUSES}) by cmake/case_folding.cmake. Do not edit.\n")
set(count 0)
foreach(entry IN LISTS entries)
  string(REGEX MATCH "\n([0-9A-F]+)\\| [${STATUSES}]\\| ([0-9A-F ]+)\\|" _ "${entry}")
  set(code "${CMAKE_MATCH_1}")
  string(STRIP "${CMAKE_MATCH_2}" folded)
  string(REPLACE " " ", 0x" folded "${folded}")
  string(APPEND out "{0x${code}, {0x${folded}}},\n")
  math(EXPR count "${count} + 1")
endforeach()

if(count LESS 1000)
  message(FATAL_ERROR "Only ${count} case foldings read from '${INPUT}'")
endif()

file(WRITE "${OUTPUT}" "${out}")
