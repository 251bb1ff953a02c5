# SPDX-License-Identifier: MIT
# Runs one VBScript file under the script host and judges it by its closing line
# "N passed, N failed": the host reports no script error and exits 0 whatever happens.
# cmake -DEMULATOR=wine -DSCRIPT=/path/x.vbs -P run_vbs.cmake
get_filename_component(dir ${SCRIPT} DIRECTORY)
get_filename_component(file ${SCRIPT} NAME)
# The script goes by its bare name from its own directory: an absolute POSIX path starting with
# "/" would read as a host option.
execute_process(COMMAND ${EMULATOR} cscript //nologo ${file}
                WORKING_DIRECTORY ${dir}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 240)
message("${out}")
if(err)
  message("${err}")
endif()
string(REGEX MATCHALL "([0-9]+) passed, ([0-9]+) failed" summary "${out}")
if(NOT summary)
  message(FATAL_ERROR "${file}: no closing \"N passed, N failed\" line (exit ${rc})")
endif()
list(GET summary -1 last)
string(REGEX MATCH "([0-9]+) passed, ([0-9]+) failed" _ "${last}")
if(NOT CMAKE_MATCH_2 EQUAL 0)
  message(FATAL_ERROR "${file}: ${CMAKE_MATCH_2} case(s) failed")
endif()
if(CMAKE_MATCH_1 EQUAL 0)
  message(FATAL_ERROR "${file}: no case ran")
endif()
