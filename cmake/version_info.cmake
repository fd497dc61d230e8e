# Run at every build (cmake -P): the program's version, and what the
# Debian package takes from it. Each file is rewritten only when its text
# changed, so a build whose version stayed the same rebuilds nothing.
#
#   -DSOURCE_DIR=  the source tree
#   -DOUT_DIR=     where the files go
#   -DFALLBACK=    the project's version, for a tree that is no git checkout
#   -DMAINTAINER=  who the changelog's entry is from
#   -DREVISION=    the Debian revision of the packages
#
# Writes:
#   version.cpp         tav::Version() for the programs
#   version.cmake       TAVOLIN_VERSION, TAVOLIN_DEB_VERSION, TAVOLIN_DATE (the
#                       changelog's form) and TAVOLIN_DAY (YYYY-MM-DD) for the
#                       manual pages and the packaging (cpack reads it)
#   changelog.Debian.gz the package's changelog, one entry for this build

# `git describe` only when the source tree is the checkout's top, so a
# tree unpacked inside some other repository does not take its version.
set(version "${FALLBACK}")
set(date "")
execute_process(COMMAND git -C "${SOURCE_DIR}" rev-parse --show-toplevel
                OUTPUT_VARIABLE top RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT failed)
  file(REAL_PATH "${top}" top)
  file(REAL_PATH "${SOURCE_DIR}" source)
endif()
if(NOT failed AND top STREQUAL source)
  execute_process(COMMAND git -C "${SOURCE_DIR}" describe --tags --always --dirty
                  OUTPUT_VARIABLE described RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT failed AND described)
    set(version "${described}")
    # The commit's time, in the changelog's form and as a day.
    execute_process(COMMAND git -C "${SOURCE_DIR}" log -1 "--date=format:%a, %d %b %Y %H:%M:%S %z|%Y-%m-%d"
                    --format=%cd
                    OUTPUT_VARIABLE dates OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(dates MATCHES "^(.+)[|](.+)$")
      set(date "${CMAKE_MATCH_1}")
      set(day "${CMAKE_MATCH_2}")
    endif()
  endif()
endif()
if(NOT date AND EXISTS "${OUT_DIR}/version.cmake")
  # Outside git: the day of the last build of the same version stays.
  include("${OUT_DIR}/version.cmake")
  if(TAVOLIN_VERSION STREQUAL version)
    set(date "${TAVOLIN_DATE}")
    set(day "${TAVOLIN_DAY}")
  endif()
endif()
if(NOT date)
  # SOURCE_DATE_EPOCH, when set, makes this reproducible.
  string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  string(TIMESTAMP day "%Y-%m-%d" UTC)
endif()

# A Debian version starts with a digit and holds no '-' (that would start
# a Debian revision): v1.2.0-5-gabc1234-dirty becomes 1.2.0+5.gabc1234.dirty,
# and a bare commit (no tag yet) abc1234 becomes PROJECT_VERSION+gabc1234.
string(REGEX REPLACE "^v" "" deb "${version}")
if(NOT deb MATCHES "^[0-9]+(\\.[0-9]+)+")
  set(deb "${FALLBACK}+g${deb}")
endif()
string(REGEX REPLACE "-" "+" deb "${deb}")
string(REGEX REPLACE "^([^+]*\\+)(.*)$" "\\1" head "${deb}")
string(REGEX REPLACE "^([^+]*\\+)(.*)$" "\\2" tail "${deb}")
if(NOT head STREQUAL deb)
  string(REPLACE "+" "." tail "${tail}")
  set(deb "${head}${tail}")
endif()
string(REGEX REPLACE "[^A-Za-z0-9.+~]" "." deb "${deb}")

function(write_if_changed path text)
  if(EXISTS "${path}")
    file(READ "${path}" old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE "${path}" "${text}")
endfunction()

write_if_changed("${OUT_DIR}/version.cpp"
  "// Made by cmake/version_info.cmake at build time.\n#include \"app/version.h\"\n\nnamespace tav {\n\nconst char* Version() { return \"${version}\"; }\n\n}  // namespace tav\n")
write_if_changed("${OUT_DIR}/version.cmake"
  "set(TAVOLIN_VERSION \"${version}\")\nset(TAVOLIN_DEB_VERSION \"${deb}\")\nset(TAVOLIN_DATE \"${date}\")\nset(TAVOLIN_DAY \"${day}\")\n")

set(changelog "tavolin (${deb}-${REVISION}) unstable; urgency=medium\n\n  * Built from the source tree at ${version}.\n\n -- ${MAINTAINER}  ${date}\n")
if(NOT EXISTS "${OUT_DIR}/changelog.Debian.gz" OR NOT EXISTS "${OUT_DIR}/changelog.Debian")
  set(old "")
else()
  file(READ "${OUT_DIR}/changelog.Debian" old)
endif()
if(NOT old STREQUAL changelog)
  file(WRITE "${OUT_DIR}/changelog.Debian" "${changelog}")
  # -n: no name or time stamp in the gzip header.
  execute_process(COMMAND gzip -9nc "${OUT_DIR}/changelog.Debian" OUTPUT_FILE "${OUT_DIR}/changelog.Debian.gz"
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip failed on ${OUT_DIR}/changelog.Debian")
  endif()
endif()
