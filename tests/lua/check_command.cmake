# Runs the zym command once and checks its exit status and, by regular
# expression, its standard output and standard error.
# Arguments: -DZYM=command -DARGS=a|b|c -DSTATUS=n [-DSTDIN=file] [-DOUT=regex]
#            [-DERR=regex] [-DENV=NAME=value|...] [-DDIR=working folder]
string(REPLACE "|" ";" args "${ARGS}")
string(REPLACE "|" ";" env "${ENV}")
if(NOT DIR)
  set(DIR ${CMAKE_CURRENT_LIST_DIR})
endif()
set(input "")
if(STDIN)
  set(input INPUT_FILE ${STDIN})
else()
  set(input INPUT_FILE /dev/null)
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env ${env} ${ZYM} ${args}
                WORKING_DIRECTORY ${DIR} ${input}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(failed "")
if(NOT status STREQUAL STATUS)
  string(APPEND failed "exit status ${status}, expected ${STATUS}\n")
endif()
if(DEFINED OUT AND NOT out MATCHES "${OUT}")
  string(APPEND failed "standard output does not match ${OUT}\n")
endif()
if(DEFINED ERR AND NOT err MATCHES "${ERR}")
  string(APPEND failed "standard error does not match ${ERR}\n")
endif()
if(NOT DEFINED ERR AND NOT err STREQUAL "")
  string(APPEND failed "unexpected standard error\n")
endif()
if(failed)
  message(FATAL_ERROR "zym ${args}:\n${failed}--- stdout:\n${out}--- stderr:\n${err}")
endif()
