# cmake -DTREE=folder -P build_fuzz_tree.cmake
# Builds the fuzz tree from within the ordinary build with as many jobs as that build was
# given (CORVELO_JOBS, as scripts/build takes it), not the nested build tool's own default.
if(DEFINED ENV{CORVELO_JOBS})
  set(jobs $ENV{CORVELO_JOBS})
else()
  cmake_host_system_information(RESULT jobs QUERY NUMBER_OF_LOGICAL_CORES)
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${TREE} -j ${jobs} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "The fuzz tree's build failed")
endif()
