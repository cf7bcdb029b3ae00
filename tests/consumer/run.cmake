# Installs the build tree into a scratch prefix, builds the consumer against
# it and runs the consumer on the examples.
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... [-DFLAGS=...] -P run.cmake
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/prefix
                RESULT_VARIABLE result OUTPUT_QUIET)
if(result)
  message(FATAL_ERROR "install failed")
endif()
foreach(program scntest scn2wld wld2scn scnworld)
  if(NOT EXISTS ${WORK_DIR}/prefix/bin/${program})
    message(FATAL_ERROR "${program} is not installed")
  endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/consumer -B ${WORK_DIR}/build
                        -DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix "-DCMAKE_CXX_FLAGS=${FLAGS}"
                        "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}"
                RESULT_VARIABLE result)
if(result)
  message(FATAL_ERROR "the consumer does not configure")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/build RESULT_VARIABLE result)
if(result)
  message(FATAL_ERROR "the consumer does not build")
endif()
execute_process(COMMAND ${WORK_DIR}/build/consumer ${SOURCE_DIR}/examples/showcase.scn
                        ${SOURCE_DIR}/examples/world/world.wld
                OUTPUT_VARIABLE output RESULT_VARIABLE result)
if(result OR NOT output MATCHES "^scnworld [0-9.]+: objects 6 segments 14\n$")
  message(FATAL_ERROR "the consumer gave ${result}: ${output}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
