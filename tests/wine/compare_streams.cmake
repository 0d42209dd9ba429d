# Runs one job script through the Linux build (drvfb run) and through
# drvfb.dll under Wine (drvfb-winhost), each in a directory of its own, and
# fails unless both end alike and every spool document is the same bytes.
# Run with -DJOB -DWORK -DREFERENCE -DHOST -DWINE; the Wine environment comes
# from the test.
cmake_minimum_required(VERSION 3.25)
if(NOT EXISTS "${REFERENCE}")
  message(FATAL_ERROR "no Linux drvfb command at '${REFERENCE}': build the default preset first "
                      "(cmake --workflow --preset test) or set DRV_REFERENCE_TOOL")
endif()
file(REMOVE_RECURSE ${WORK})
set(answers ok,ok,ok,ok)
# The driver's data files (message texts, instruction pages) installed on
# both sides alike, as a driver installation puts them.
file(GLOB driver_data ${CMAKE_CURRENT_LIST_DIR}/../../examples/lumo3su.dat ${CMAKE_CURRENT_LIST_DIR}/../../examples/*.hlp)
foreach(side linux windows)
  file(MAKE_DIRECTORY ${WORK}/${side})
  # An overlay path that jobs may name as an existing file.
  file(WRITE ${WORK}/${side}/present.ovl "")
  file(COPY ${driver_data} DESTINATION ${WORK}/${side}/system/spool/drivers/w32x86/3)
endforeach()

execute_process(COMMAND ${REFERENCE} run ${JOB} -o out.prn --system-dir system --answer ${answers}
  WORKING_DIRECTORY ${WORK}/linux RESULT_VARIABLE linux_rc OUTPUT_VARIABLE linux_log ERROR_VARIABLE linux_log
  TIMEOUT 60)
execute_process(COMMAND ${WINE} ${HOST} ${JOB} -o out.prn --system-dir system --answer ${answers}
  WORKING_DIRECTORY ${WORK}/windows RESULT_VARIABLE windows_rc OUTPUT_VARIABLE windows_log
  ERROR_VARIABLE windows_log TIMEOUT 110)

if(NOT linux_rc MATCHES "^[01]$")
  message(FATAL_ERROR "drvfb run: ${linux_rc}\n${linux_log}")
endif()
if(NOT windows_rc STREQUAL linux_rc)
  message(FATAL_ERROR "drvfb-winhost ended with ${windows_rc}, drvfb run with ${linux_rc}\n"
                      "Linux:\n${linux_log}\nWindows:\n${windows_log}")
endif()

file(GLOB linux_docs RELATIVE ${WORK}/linux ${WORK}/linux/out*.prn)
file(GLOB windows_docs RELATIVE ${WORK}/windows ${WORK}/windows/out*.prn)
if(NOT linux_docs STREQUAL windows_docs)
  message(FATAL_ERROR "spool documents differ: Linux ${linux_docs}, Windows ${windows_docs}")
endif()
if(NOT linux_docs)
  message(FATAL_ERROR "no spool document written")
endif()
set(total 0)
foreach(doc ${linux_docs})
  file(SIZE ${WORK}/linux/${doc} linux_size)
  file(SIZE ${WORK}/windows/${doc} windows_size)
  file(SHA256 ${WORK}/linux/${doc} linux_hash)
  file(SHA256 ${WORK}/windows/${doc} windows_hash)
  if(NOT linux_hash STREQUAL windows_hash)
    execute_process(COMMAND cmp ${WORK}/linux/${doc} ${WORK}/windows/${doc} OUTPUT_VARIABLE where ERROR_QUIET)
    message(FATAL_ERROR "${doc}: Linux ${linux_size} bytes, Windows ${windows_size} bytes; ${where}")
  endif()
  math(EXPR total "${total} + ${linux_size}")
endforeach()
message(STATUS "${linux_docs}: ${total} bytes, the same from both builds (exit status ${linux_rc})")
