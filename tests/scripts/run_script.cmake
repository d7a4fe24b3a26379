# Runs one script with the zym command from this folder and checks its
# exit status, its standard output exactly, and the start of its standard
# error. NAME.expected holds the output; NAME.status the status (default 0);
# NAME.stderr the first lines of standard error (default: none at all).
# Arguments: -DZYM=command -DDIR=this folder -DNAME=script name -DTMP=scratch folder
file(MAKE_DIRECTORY ${TMP})
execute_process(COMMAND ${CMAKE_COMMAND} -E env ZYM_TEST_TMP=${TMP} ${ZYM} ${NAME}.lua
                WORKING_DIRECTORY ${DIR}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(want_status 0)
if(EXISTS ${DIR}/${NAME}.status)
  file(STRINGS ${DIR}/${NAME}.status want_status LIMIT_COUNT 1)
endif()
file(READ ${DIR}/${NAME}.expected want_out)
set(want_err "")
if(EXISTS ${DIR}/${NAME}.stderr)
  file(READ ${DIR}/${NAME}.stderr want_err)
endif()
set(failed "")
if(NOT status STREQUAL want_status)
  string(APPEND failed "exit status ${status}, expected ${want_status}\n")
endif()
if(NOT out STREQUAL want_out)
  file(WRITE ${TMP}/${NAME}.out "${out}")
  execute_process(COMMAND diff -u ${DIR}/${NAME}.expected ${TMP}/${NAME}.out OUTPUT_VARIABLE d)
  string(APPEND failed "standard output differs:\n${d}\n")
endif()
string(LENGTH "${want_err}" n)
string(SUBSTRING "${err}" 0 ${n} err_start)
if(NOT err_start STREQUAL want_err OR (n EQUAL 0 AND NOT err STREQUAL ""))
  string(APPEND failed "standard error was:\n${err}\nexpected it to start with:\n${want_err}\n")
endif()
if(failed)
  message(FATAL_ERROR "${NAME}.lua: ${failed}")
endif()
