# Makes the files a Linux install and the .deb take from the sources:
#   cmake -DVERSION=x.y.z -DMAINTAINER="Name <mail>" -DGZIP=<gzip>
#         -DSOURCE_DIR=<source root> -DMAN_PAGE=<zuvex.1> -DOUT=<folder>
#         -P cmake/package-files.cmake
# Writes into <OUT>: zuvex.1.gz, copyright (Debian's machine-readable form,
# with LICENSE's text), changelog.gz (CHANGELOG.md) and changelog.Debian.gz
# (one entry for this version). Compressed with gzip -9n, so that the same
# sources give the same bytes: no name and no time in the header.
cmake_minimum_required(VERSION 3.20)
foreach(var VERSION MAINTAINER GZIP SOURCE_DIR MAN_PAGE OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "package-files.cmake needs -D${var}=...")
  endif()
endforeach()

function(gzip_to input output)
  execute_process(COMMAND ${GZIP} -9n -c ${input} OUTPUT_FILE ${output} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${input}: ${status}")
  endif()
endfunction()

# LICENSE is a title, the copyright line and the license text; Debian's form
# gives the holder and the text, each line of it indented, blank ones as ".".
function(write_copyright output)
  file(READ ${SOURCE_DIR}/LICENSE license)
  if(NOT license MATCHES "\nCopyright (\\(c\\) )?([^\n]+)\n+(.+[^\n])\n*$")
    message(FATAL_ERROR "LICENSE: no copyright line followed by the license text")
  endif()
  set(holder ${CMAKE_MATCH_2})
  string(REGEX REPLACE "\n\n" "\n.\n" text "${CMAKE_MATCH_3}")
  string(REPLACE "\n" "\n " text " ${text}")
  file(WRITE ${output}
       "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
       "Upstream-Name: zuvex\n\n"
       "Files: *\nCopyright: ${holder}\nLicense: Expat\n${text}\n")
endfunction()

# RFC 5322's date of CHANGELOG.md's entry for this version, at midnight UTC;
# today's (or SOURCE_DATE_EPOCH's) while the entry has no date.
function(release_date out)
  file(READ ${SOURCE_DIR}/CHANGELOG.md changelog)
  string(REPLACE "." "\\." version_pattern ${VERSION})
  if(NOT changelog MATCHES "\n## \\[${version_pattern}\\] - ([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])")
    string(TIMESTAMP today "%Y-%m-%d" UTC)
    string(REGEX MATCH "^(....)-(..)-(..)$" today ${today})
  endif()
  set(y ${CMAKE_MATCH_1})
  set(dd ${CMAKE_MATCH_3})
  math(EXPR m "1${CMAKE_MATCH_2} - 100")
  math(EXPR d "1${CMAKE_MATCH_3} - 100")
  # Sakamoto's day of the week, 0 for Sunday.
  set(offsets 0 3 2 5 0 3 5 1 4 6 2 4)
  math(EXPR month_index "${m} - 1")
  list(GET offsets ${month_index} offset)
  set(yy ${y})
  if(m LESS 3)
    math(EXPR yy "${y} - 1")
  endif()
  math(EXPR weekday "(${yy} + ${yy} / 4 - ${yy} / 100 + ${yy} / 400 + ${offset} + ${d}) % 7")
  set(days Sun Mon Tue Wed Thu Fri Sat)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(GET days ${weekday} day_name)
  list(GET months ${month_index} month_name)
  set(${out} "${day_name}, ${dd} ${month_name} ${y} 00:00:00 +0000" PARENT_SCOPE)
endfunction()

function(write_debian_changelog output)
  release_date(date)
  file(WRITE ${output}
       "zuvex (${VERSION}) unstable; urgency=medium\n\n"
       "  * Release ${VERSION}; changelog.gz says what changed.\n\n"
       " -- ${MAINTAINER}  ${date}\n")
endfunction()

file(MAKE_DIRECTORY ${OUT})
write_copyright(${OUT}/copyright)
write_debian_changelog(${OUT}/changelog.Debian)
gzip_to(${OUT}/changelog.Debian ${OUT}/changelog.Debian.gz)
file(REMOVE ${OUT}/changelog.Debian)
gzip_to(${SOURCE_DIR}/CHANGELOG.md ${OUT}/changelog.gz)
gzip_to(${MAN_PAGE} ${OUT}/zuvex.1.gz)
