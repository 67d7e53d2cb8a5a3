# Install the build into a fresh prefix, then build the example programs
# as a separate project against it with find_package(dravik) and run
# show_settings on the bundled parameter file: proof that another program
# can use the installed text library.
#
# cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=...
#       -DCXX=... -DCXX_FLAGS=... -DLINK_FLAGS=... -P install_test.cmake
file(REMOVE_RECURSE "${WORK_DIR}")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}\n${out}${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${WORK_DIR}/prefix")
foreach(file include/dravik/textlib.h include/dravik/wholefile.h lib/libtextlib.a lib/cmake/dravik/dravikConfig.cmake
    bin/dravik-patch share/man/man1/dravik-patch.1)
  if(NOT EXISTS "${WORK_DIR}/prefix/${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

run(${CMAKE_COMMAND} -S "${SOURCE_DIR}/examples" -B "${WORK_DIR}/build" -G "${GENERATOR}"
  "-DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix" "-DCMAKE_CXX_COMPILER=${CXX}"
  "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}")
run(${CMAKE_COMMAND} --build "${WORK_DIR}/build")
run("${WORK_DIR}/build/show_settings" "${SOURCE_DIR}/examples/handset.par")

set(expected "port     3\nspeed    115200\ntimeout  10 s\nmodel    XR-200\nfolder   patches\n")
if(NOT out STREQUAL expected)
  message(FATAL_ERROR "show_settings printed:\n${out}")
endif()
