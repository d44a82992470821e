# The size check of PAGEWRIGHT.COM reports the figures of its two segments
# and refuses a data segment in which the stack would not fit; the file is
# exactly what it reports, and starts with its EXE header.
cmake_minimum_required(VERSION 3.25)
function(run_check min_stack)
  execute_process(COMMAND ${CMAKE_COMMAND} -DELF=${ELF} -DNM=${NM} -DMIN_STACK=${min_stack}
      -P ${CHECK}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(result ${result} PARENT_SCOPE)
  set(output "${out}${err}" PARENT_SCOPE)
endfunction()

set(figures "file ([0-9]+) bytes \\(header ([0-9]+), code ([0-9]+), data ([0-9]+)\\); code segment ([0-9]+) bytes free; data segment: \\.bss ([0-9]+) bytes, stack ([0-9]+) bytes free")

run_check(4096)
if(NOT result EQUAL 0 OR NOT output MATCHES "PAGEWRIGHT.COM: ${figures} \\(4096 needed\\)")
  message(FATAL_ERROR "the program as built should fit:\n${output}")
endif()
set(image ${CMAKE_MATCH_1})
math(EXPR parts "${CMAKE_MATCH_2} + ${CMAKE_MATCH_3} + ${CMAKE_MATCH_4}")
if(NOT parts EQUAL image)
  message(FATAL_ERROR "header, code and data do not add up to the file:\n${output}")
endif()
# The code segment: the PSP, the code, the room left.
math(EXPR segment "256 + ${CMAKE_MATCH_3} + ${CMAKE_MATCH_5}")
if(segment LESS 65536 OR segment GREATER 65551)
  message(FATAL_ERROR "PSP, code and the room left do not make the code segment (${segment}):\n${output}")
endif()
# The data segment: 10h bytes that hold no object, data, .bss, stack.
math(EXPR segment "16 + ${CMAKE_MATCH_4} + ${CMAKE_MATCH_6} + ${CMAKE_MATCH_7}")
if(NOT segment EQUAL 65534)
  message(FATAL_ERROR "data, .bss and stack do not make the data segment up to FFFEh (${segment}):\n${output}")
endif()
file(SIZE ${COM} com_size)
if(NOT com_size EQUAL image)
  message(FATAL_ERROR "PAGEWRIGHT.COM has ${com_size} bytes, the figures say ${image}")
endif()
file(READ ${COM} head LIMIT 2 HEX)
if(NOT head STREQUAL "4d5a")  # MZ
  message(FATAL_ERROR "PAGEWRIGHT.COM does not start with an EXE header")
endif()

# A stack that cannot fit: refused, with the figures.
run_check(65536)
if(result EQUAL 0)
  message(FATAL_ERROR "a stack of 64 KiB was accepted:\n${output}")
endif()
if(NOT output MATCHES "does not fit: its stack does not fit in the data segment: ${figures} \\(65536 needed\\)")
  message(FATAL_ERROR "the refusal lacks the figures:\n${output}")
endif()
