# Run by ctest: with the include paths of one library or tool above dos/dos.h (INCLUDES, joined
# by '|'), a file of one line that includes dos/dos.h is compiled, and one that includes any header
# of either DOS (HEADERS, named from the tree, joined by '|') is not found.
string(REPLACE "|" ";" includes "${INCLUDES}")
string(REPLACE "|" ";" headers "${HEADERS}")
set(flags "")
foreach(dir ${includes})
  list(APPEND flags "-I${dir}")
endforeach()
file(MAKE_DIRECTORY ${WORK_DIR})

function(preprocess header result)
  file(WRITE ${WORK_DIR}/probe.cpp "#include \"${header}\"\n")
  execute_process(COMMAND ${COMPILER} -std=c++20 -E ${flags} ${WORK_DIR}/probe.cpp
    RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE errors)
  set(${result} ${status} PARENT_SCOPE)
  set(errors ${errors} PARENT_SCOPE)
endfunction()

preprocess("dos/dos.h" status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "dos/dos.h is not found with ${flags}:\n${errors}")
endif()
foreach(header ${headers})
  preprocess("${header}" status)
  if(status EQUAL 0)
    message(FATAL_ERROR "${header} is found with ${flags}")
  endif()
endforeach()
