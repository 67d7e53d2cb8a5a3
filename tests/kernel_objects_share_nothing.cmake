# The object built for another instruction set than the rest of the
# program (the AVX2 kernel) shares no definition with the other objects.
#
# A routine defined inline in a header, or a template instantiated where it
# is used, is built into every object that uses it, each copy with its
# object's flags, as a weak definition; the linker keeps one of them for
# every caller.  Were it the kernel's copy, code that runs on any processor
# would call instructions that only some have.  So every symbol of the
# kernel's object that other objects can see (weak or not, its entry alone
# excepted) must be absent from every other object of the program: neither
# defined there (the linker might keep the kernel's copy) nor left
# undefined there (a declared but not instantiated template would be taken
# from the kernel).  The other objects are those of every library that the
# program links and of the program itself, not the other kernel alone: a
# helper of the standard library is as likely to be shared with the driver.
#
# cmake -DNM=... -DOBJECTS="a.o|b.o|..." -DSUBJECT=convert_avx2.cpp -DENTRY=convert_avx2
#       -P kernel_objects_share_nothing.cmake
#
# OBJECTS lists every object, the subject among them ('|' between them);
# SUBJECT is the source file of the subject's object; ENTRY the name of its
# one routine that the others call.
string(REPLACE "|" ";" objects "${OBJECTS}")
set(subject "")
set(others "")
foreach(object IN LISTS objects)
  get_filename_component(file ${object} NAME)
  if(file MATCHES "^${SUBJECT}\\.(o|obj)$")
    set(subject ${object})
  else()
    list(APPEND others ${object})
  endif()
endforeach()
if(subject STREQUAL "" OR others STREQUAL "")
  message(FATAL_ERROR "no object of ${SUBJECT}, or no other object, among: ${OBJECTS}")
endif()

# symbols(object var): the lines "name type" of nm's portable listing.
function(symbols object var)
  execute_process(COMMAND ${NM} -P ${object} RESULT_VARIABLE status OUTPUT_VARIABLE listing ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "nm ${object} failed (${status}): ${err}")
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  set(found "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ ]+) ([A-Za-z?])( |$)")
      list(APPEND found "${CMAKE_MATCH_1} ${CMAKE_MATCH_2}")
    endif()
  endforeach()
  set(${var} ${found} PARENT_SCOPE)
endfunction()

# The subject's symbols that other objects can see: every defined one but
# the local ones (lower-case types), with the weak kinds among them: W and
# V, u (a unique global) and i (an indirect routine).
symbols(${subject} subject_symbols)
set(visible "")
set(entry_seen FALSE)
foreach(line IN LISTS subject_symbols)
  string(REGEX REPLACE " .$" "" name "${line}")
  string(REGEX REPLACE "^.* " "" type "${line}")
  if(type MATCHES "^[A-Zui]$" AND NOT type STREQUAL "U")
    if(name MATCHES "${ENTRY}")
      set(entry_seen TRUE)
    else()
      list(APPEND visible "${name}")
      set(type_of_${name} ${type})
    endif()
  endif()
endforeach()
if(NOT entry_seen)
  message(FATAL_ERROR "${subject} does not define ${ENTRY}: not the kernel's object?")
endif()

set(faults "")
set(entry_called FALSE)
foreach(other IN LISTS others)
  symbols(${other} other_symbols)
  get_filename_component(other_file ${other} NAME)
  foreach(line IN LISTS other_symbols)
    string(REGEX REPLACE " .$" "" name "${line}")
    string(REGEX REPLACE "^.* " "" type "${line}")
    if(name MATCHES "${ENTRY}" AND type STREQUAL "U")
      set(entry_called TRUE)
    endif()
    # Any mention but a local symbol's: a definition, or a reference
    # (U, or w and v, a weak one).
    if(DEFINED type_of_${name} AND NOT type MATCHES "^[a-hj-tx-z]$")
      list(APPEND faults "${name} (${type_of_${name}}) is also in ${other_file} (${type})")
    endif()
  endforeach()
endforeach()
if(NOT entry_called)
  message(FATAL_ERROR "no other object calls ${ENTRY}: the objects listed are not the program's")
endif()
if(faults)
  list(SORT faults)
  list(JOIN faults "\n  " shown)
  message(FATAL_ERROR "${SUBJECT}'s object shares symbols with objects built for another instruction set:\n  ${shown}")
endif()
list(LENGTH visible count)
list(LENGTH others other_count)
message(STATUS "${SUBJECT}'s object: ${count} visible symbols besides ${ENTRY}, none in the ${other_count} other objects")
