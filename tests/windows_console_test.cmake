# The Windows programs writing on a console, under Wine: the programs run
# in a pseudo-terminal (script(1)), which Wine makes their console, and
# what reaches the terminal is read back as UTF-8 text.  Under each of the
# console code pages 866, 1251 and 65001 (chcp), dravik's usage text (code
# page 866), its other messages (code page 1251) and the names in them,
# and the companion tools' UTF-8 text all read as the characters they are.
# A program that has the console alone does not wait for a key under Wine.
# NO_COLOR keeps dravik-check's colour off.  (Wine takes the console's
# escape-sequence mode but prints the sequences as characters, so the
# colour itself cannot be shown here.)
#
# cmake -DWINE=... -DSCRIPT=... -DBIN_DIR=... -DWORK_DIR=... -P windows_console_test.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
foreach(program dravik dravik-check dravik-patch)
  file(COPY "${BIN_DIR}/${program}.exe" DESTINATION "${WORK_DIR}")
endforeach()
file(WRITE "${WORK_DIR}/fix.vkp" "0000: 00 01\r\n")
file(WRITE "${WORK_DIR}/файл.vkp" "0000: 00 02\r\n")
file(WRITE "${WORK_DIR}/日本.vkp" "0000: 00 03\r\n")
file(WRITE "${WORK_DIR}/bad.vkp" "0000: 00 0\r\n")
file(WRITE "${WORK_DIR}/fw.img" "\n\n\n\n")
string(ASCII 27 escape)

# Run `command` (a line for the shell) in a pseudo-terminal in the work
# folder; *result: what reached the terminal, with the cursor's moves
# forward made blanks, its other sequences and the CRs dropped.  *raw:
# the bytes as they came.
function(on_terminal command result raw)
  execute_process(COMMAND ${SCRIPT} -qc "${command}" /dev/null
    WORKING_DIRECTORY "${WORK_DIR}" INPUT_FILE /dev/null TIMEOUT 120
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${command}\n${out}${err}")
  endif()
  set(${raw} "${out}" PARENT_SCOPE)
  while(out MATCHES "${escape}\\[([0-9]+)C")
    string(REPEAT " " ${CMAKE_MATCH_1} blanks)
    string(REPLACE "${escape}[${CMAKE_MATCH_1}C" "${blanks}" out "${out}")
  endwhile()
  string(REGEX REPLACE "${escape}\\[[0-9;?]*[A-Za-z]" "" out "${out}")
  string(REPLACE "\r" "" out "${out}")
  set(${result} "${out}" PARENT_SCOPE)
endfunction()

function(expect_in text wanted what)
  string(FIND "${text}" "${wanted}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${what}: no \"${wanted}\" in\n${text}")
  endif()
endfunction()

set(ENV{WINEDEBUG} -all)
set(ENV{LANG} C.UTF-8)
unset(ENV{NO_COLOR})
foreach(page 866 1251 65001)
  # Each message on a line of its own (echo.), short of the terminal's
  # width, which would break it.
  set(run "chcp ${page} >nul & dravik.exe")
  foreach(step "dravik.exe fix.vkp" "dravik.exe файл.vkp" "dravik.exe 日本.vkp" "dravik.exe nope.vkp"
      "dravik-check.exe -q nope.vkp" "dravik-patch.exe --dry-run fw.img nope.vkp")
    string(APPEND run " & echo. & ${step}")
  endforeach()
  on_terminal("${WINE} cmd /c \"${run}\"" shown raw)
  set(what "code page ${page}")
  expect_in("${shown}" "dravik конвертер ver 1.0" "${what}")
  expect_in("${shown}" "Вызов: dravik  [0]  file.vkp  [file2.vkp [...]]" "${what}")
  expect_in("${shown}" "0 означает деинсталлировать патч." "${what}")
  expect_in("${shown}" "Файл  fix.bin  создан." "${what}")
  expect_in("${shown}" "Файл  файл.bin  создан." "${what}")
  expect_in("${shown}" "Файл  日本.bin  создан." "${what}")
  expect_in("${shown}" "Не могу открыть файл  nope.vkp" "${what}")
  expect_in("${shown}" "dravik-check: cannot read nope.vkp: No such file or directory" "${what}")
  expect_in("${shown}" "dravik-patch: cannot read nope.vkp: No such file or directory" "${what}")
endforeach()

# Alone on its console (no cmd), at its end: no wait for a key under Wine.
on_terminal("${WINE} dravik.exe fix.vkp" shown raw)
expect_in("${shown}" "Файл  fix.bin  создан." "alone")
string(FIND "${shown}" "Нажмите" at)
if(NOT at EQUAL -1)
  message(FATAL_ERROR "waited for a key under Wine:\n${shown}")
endif()

# Colour: asked for by the console's mode, and never with NO_COLOR.  Wine
# echoes each character of a sequence that it does not carry out with
# moves of its own around it, which the reading above drops, so that the
# program's own sequence stands whole again.
on_terminal("${WINE} dravik-check.exe -q bad.vkp" shown raw)
string(FIND "${shown}" "${escape}[1m" at)
if(at EQUAL -1)
  message(FATAL_ERROR "no colour on a console that takes escape sequences:\n${shown}")
endif()
set(ENV{NO_COLOR} 1)
on_terminal("${WINE} dravik-check.exe -q bad.vkp" shown raw)
string(FIND "${shown}" "${escape}[" at)
if(NOT at EQUAL -1 OR NOT shown MATCHES "bad.vkp:1:10:")
  message(FATAL_ERROR "colour with NO_COLOR, or no finding:\n${shown}")
endif()
