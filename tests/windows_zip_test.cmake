# Make the Windows zips with the build's CPack configuration into a fresh
# folder and check what they hold: the programs, the README and LICENSE as
# Windows text (CR LF line ends, the README with a UTF-8 byte order mark),
# the manual pages as HTML, the bundled examples and the documents in docs/
# in the tool's zip; the text library's headers, static libraries and CMake
# package in the development zip, and nothing else in either.
#
# cmake -DCPACK=... -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DTOP=... -P windows_zip_test.cmake
file(REMOVE_RECURSE "${WORK_DIR}")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}\n${out}${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

run(${CPACK} --config "${BUILD_DIR}/CPackConfig.cmake" -B "${WORK_DIR}/packages")

# The files (not folders) of `zip`, sorted, without the top folder.
function(listing zip result)
  run(${CMAKE_COMMAND} -E tar tf "${zip}")
  string(REPLACE "\n" ";" entries "${out}")
  set(files "")
  foreach(entry IN LISTS entries)
    if(entry MATCHES "/$" OR entry STREQUAL "")
      continue()
    endif()
    string(REGEX REPLACE "^${TOP}/" "" entry "${entry}")
    list(APPEND files "${entry}")
  endforeach()
  list(SORT files)
  set(${result} "${files}" PARENT_SCOPE)
endfunction()

function(expect zip)
  listing("${WORK_DIR}/packages/${zip}" got)
  set(expected ${ARGN})
  list(SORT expected)
  if(NOT got STREQUAL expected)
    message(FATAL_ERROR "${zip} holds\n  ${got}\nnot\n  ${expected}")
  endif()
endfunction()

# The documents that the README links to, as they are in the source.
file(GLOB docs RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/docs/*.md)
expect(${TOP}.zip
  LICENSE.txt README.txt
  bin/dravik.exe bin/dravik-check.exe bin/dravik-patch.exe bin/dravik-diff.exe
  doc/dravik.1.html doc/dravik-check.1.html doc/dravik-patch.1.html doc/dravik-diff.1.html
  examples/backlight.vkp examples/handset.vkp examples/handset.par examples/handset-fw.bin ${docs})
string(REPLACE "dravik-" "dravik-dev-" dev "${TOP}")
expect(${dev}.zip
  include/dravik/textlib.h include/dravik/wholefile.h
  lib/libdravik_files.a lib/libdravik_platform.a lib/libtextlib.a
  lib/cmake/dravik/dravikConfig.cmake lib/cmake/dravik/dravikConfigVersion.cmake
  lib/cmake/dravik/dravikTargets.cmake lib/cmake/dravik/dravikTargets-release.cmake)

# The texts: every LF after a CR, the README after a byte order mark, the
# examples byte for byte.
file(MAKE_DIRECTORY "${WORK_DIR}/unpacked")
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf "${WORK_DIR}/packages/${TOP}.zip"
  WORKING_DIRECTORY "${WORK_DIR}/unpacked" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot unpack ${TOP}.zip")
endif()
set(unpacked "${WORK_DIR}/unpacked/${TOP}")
foreach(text README.txt LICENSE.txt)
  # As bytes (a text read would drop the CRs), one "xx " each.
  file(READ "${unpacked}/${text}" hex HEX)
  string(REGEX REPLACE "(..)" "\\1 " bytes "${hex}")
  string(REGEX MATCHALL "0a " ends "${bytes}")
  string(REGEX MATCHALL "0d 0a " crlf "${bytes}")
  list(LENGTH ends end_count)
  list(LENGTH crlf crlf_count)
  if(end_count EQUAL 0 OR NOT end_count EQUAL crlf_count)
    message(FATAL_ERROR "${text}: ${end_count} line ends, ${crlf_count} of them after a CR")
  endif()
endforeach()
file(READ "${unpacked}/README.txt" head LIMIT 3 HEX)
if(NOT head STREQUAL "efbbbf")
  message(FATAL_ERROR "README.txt does not begin with a UTF-8 byte order mark")
endif()
foreach(example backlight.vkp handset.vkp handset.par handset-fw.bin)
  file(SHA256 "${unpacked}/examples/${example}" got)
  file(SHA256 "${SOURCE_DIR}/examples/${example}" expected)
  if(NOT got STREQUAL expected)
    message(FATAL_ERROR "examples/${example} differs from the source's")
  endif()
endforeach()
file(READ "${unpacked}/doc/dravik-patch.1.html" page)
if(NOT page MATCHES "<html" OR NOT page MATCHES "dravik-patch")
  message(FATAL_ERROR "doc/dravik-patch.1.html is not the manual page in HTML")
endif()
