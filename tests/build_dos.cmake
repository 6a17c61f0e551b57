# Builds the DOS programs with the preset dos, into build-dos/ of the source tree, for the
# real-DOS test to boot: configured once, then built like any other target.
if(NOT EXISTS "${SOURCE_DIR}/build-dos/CMakeCache.txt")
  execute_process(COMMAND "${CMAKE_COMMAND}" --preset dos
    WORKING_DIRECTORY "${SOURCE_DIR}" OUTPUT_QUIET RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cmake --preset dos failed (scripts/deps.sh installs clang, lld and g++-multilib)")
  endif()
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --build --preset dos
  WORKING_DIRECTORY "${SOURCE_DIR}" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cmake --build --preset dos failed")
endif()
