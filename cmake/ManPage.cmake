# cmake -DHELP2MAN=... -DPROGRAM=... -DPAGE=... -DSOURCE=... -P ManPage.cmake
# Writes PAGE, the manual page of PROGRAM, with help2man from its --help and
# --version. The first line of its help, made a phrase, is the page's NAME.
execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help ended with ${status}")
endif()
string(REGEX MATCH "^[^\n]+" summary "${help}")
string(REGEX REPLACE "\\.$" "" summary "${summary}")
string(SUBSTRING "${summary}" 0 1 initial)
string(SUBSTRING "${summary}" 1 -1 rest)
string(TOLOWER "${initial}" initial)
execute_process(COMMAND ${HELP2MAN} --no-info "--name=${initial}${rest}" "--source=${SOURCE}"
                        --output=${PAGE} ${PROGRAM}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "help2man could not make ${PAGE} (${status})")
endif()
