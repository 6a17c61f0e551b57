# Runs a generator into the build tree and fails unless its output equals the committed files, so
# a hand edit of generated data, or a generator change without regenerated files, cannot pass.
#
# Variables: PYTHON (the interpreter), GENERATOR (the script, called as GENERATOR OUT, which
# writes its files into the folder OUT), COMMITTED (the folder of the files in the source tree),
# FILES (their names, separated by commas), OUT (the folder where the fresh output goes).

foreach(var GENERATOR COMMITTED FILES OUT)
  if(NOT ${var})
    message(FATAL_ERROR "check_generated.cmake needs -D${var}=...")
  endif()
endforeach()
if(NOT PYTHON)
  message(FATAL_ERROR
    "No Python 3 interpreter was found when the build was configured, so ${COMMITTED} "
    "cannot be checked against ${GENERATOR}. Install python3 and reconfigure.")
endif()

file(MAKE_DIRECTORY ${OUT})
execute_process(
  COMMAND ${PYTHON} ${GENERATOR} ${OUT}
  RESULT_VARIABLE generator_result
  ERROR_VARIABLE generator_errors)
if(NOT generator_result EQUAL 0)
  message(FATAL_ERROR "${GENERATOR} failed (${generator_result}):\n${generator_errors}")
endif()

# Line ends are not compared, so a checkout that turns LF into CR LF still passes.
string(REPLACE "," ";" FILES "${FILES}")
foreach(name ${FILES})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E compare_files --ignore-eol ${COMMITTED}/${name} ${OUT}/${name}
    RESULT_VARIABLE compare_result)
  if(NOT compare_result EQUAL 0)
    message(FATAL_ERROR
      "${COMMITTED}/${name} is not what ${GENERATOR} writes (fresh output: ${OUT}/${name}).\n"
      "Do not edit it by hand; regenerate it with:\n"
      "  ${PYTHON} ${GENERATOR} ${COMMITTED}")
  endif()
endforeach()
