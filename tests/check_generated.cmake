# Runs a generator into the build tree and fails unless its output equals the committed file, so
# a hand edit of generated data, or a generator change without a regenerated file, cannot pass.
#
# Variables: PYTHON (the interpreter), GENERATOR (the script, called as GENERATOR OUT),
# COMMITTED (the file in the source tree), OUT (where the fresh output goes).

foreach(var GENERATOR COMMITTED OUT)
  if(NOT ${var})
    message(FATAL_ERROR "check_generated.cmake needs -D${var}=...")
  endif()
endforeach()
if(NOT PYTHON)
  message(FATAL_ERROR
    "No Python 3 interpreter was found when the build was configured, so ${COMMITTED} "
    "cannot be checked against ${GENERATOR}. Install python3 and reconfigure.")
endif()

execute_process(
  COMMAND ${PYTHON} ${GENERATOR} ${OUT}
  RESULT_VARIABLE generator_result
  ERROR_VARIABLE generator_errors)
if(NOT generator_result EQUAL 0)
  message(FATAL_ERROR "${GENERATOR} failed (${generator_result}):\n${generator_errors}")
endif()

# Line ends are not compared, so a checkout that turns LF into CR LF still passes.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E compare_files --ignore-eol ${COMMITTED} ${OUT}
  RESULT_VARIABLE compare_result)
if(NOT compare_result EQUAL 0)
  message(FATAL_ERROR
    "${COMMITTED} is not what ${GENERATOR} writes (fresh output: ${OUT}).\n"
    "Do not edit it by hand; regenerate it with:\n"
    "  ${PYTHON} ${GENERATOR} ${COMMITTED}")
endif()
