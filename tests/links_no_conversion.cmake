# A program that uses the text library links nothing of the conversion:
# nm lists the symbols of PROGRAM (built against textlib), which must
# include the library's reader and none of the conversion's routines, its
# kernels or the driver's script load.
#
# cmake -DNM=... -DPROGRAM=... -P links_no_conversion.cmake
execute_process(COMMAND ${NM} -C ${PROGRAM} RESULT_VARIABLE status OUTPUT_VARIABLE symbols ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed (${status}): ${err}")
endif()
if(NOT symbols MATCHES "read_parameter_file")
  message(FATAL_ERROR "${PROGRAM} does not hold read_parameter_file: not a program of the text library?")
endif()
foreach(name convert_patch_script convert_sse2 convert_avx2 convert_avx512 convert_portable load_script convert_script release_script)
  if(symbols MATCHES "[^a-z_]${name}[^a-z_]")
    message(FATAL_ERROR "${PROGRAM} links ${name}, a routine of the conversion")
  endif()
endforeach()
