# Run by the build once tavolin is linked (cmake -P): its manual pages and
# its bash completion, made from the program's own `tavolin --help` so that
# they say what it says.
#
#   -DTAVOLIN=       the program just built
#   -DPYTHON=        python3
#   -DSOURCE_DIR=    the source tree
#   -DOUT_DIR=       where the files go
#   -DVERSION_FILE=  version.cmake of cmake/version_info.cmake
#   -DBINDIR= -DHELPERDIR= -DDOCDIR=  the installed paths the page names
#
# Writes tavolin.1.gz, tavolin-gui.1.gz and tavolin.bash-completion (and
# tavolin.1, to read without unpacking).

include("${VERSION_FILE}")
set(linux "${SOURCE_DIR}/res/linux")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "failed (${failed}): ${ARGN}")
  endif()
endfunction()

function(gzip file)
  # -n: no name or time stamp in the header, so the same page packs the same.
  execute_process(COMMAND gzip -9nc "${file}" OUTPUT_FILE "${file}.gz" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip failed on ${file}")
  endif()
endfunction()

run("${TAVOLIN}" --help OUTPUT_FILE "${OUT_DIR}/help.txt")
execute_process(COMMAND "${TAVOLIN}" --version OUTPUT_VARIABLE version RESULT_VARIABLE failed
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(failed OR NOT version MATCHES "^tavolin ")
  message(FATAL_ERROR "${TAVOLIN} --version said: ${version}")
endif()

# -B: no __pycache__ left in the source tree.
run("${PYTHON}" -B "${linux}/help_to_man.py" "${OUT_DIR}/help.txt" "${version}" "${TAVOLIN_DAY}"
    "${linux}/man/tavolin.1.in" "${OUT_DIR}/tavolin.1" "BINDIR=${BINDIR}" "HELPERDIR=${HELPERDIR}" "DOCDIR=${DOCDIR}")
gzip("${OUT_DIR}/tavolin.1")

file(READ "${linux}/man/tavolin-gui.1.in" page)
string(REPLACE "-" "\\-" escaped "${TAVOLIN_VERSION}")
string(REPLACE "@DATE@" "${TAVOLIN_DAY}" page "${page}")
string(REPLACE "@VERSION@" "${escaped}" page "${page}")
file(WRITE "${OUT_DIR}/tavolin-gui.1" "${page}")
gzip("${OUT_DIR}/tavolin-gui.1")

run("${PYTHON}" -B "${linux}/help_to_completion.py" "${OUT_DIR}/help.txt" "${linux}/tavolin.bash-completion.in"
    "${OUT_DIR}/tavolin.bash-completion")
