# Reports the figures of PAGEWRIGHT.COM's two segments and fails when they
# do not fit. Run with cmake -P and
#   -DELF=<linked program> -DNM=<nm> -DMIN_STACK=<bytes the stack needs>
#
# The file: the EXE header (20h bytes), the code, then read-only data and
# data. The code segment, by offset: PSP 0000h-00FFh; the code from 0100h,
# up to the paragraph where the data starts in the file. The data segment:
# data from 0010h, .bss behind it, the stack from FFFEh down to the end of
# .bss.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND "${NM}" "${ELF}" OUTPUT_VARIABLE symbols RESULT_VARIABLE nm_result)
if(NOT nm_result EQUAL 0)
  message(FATAL_ERROR "cannot read the symbols of ${ELF}")
endif()

foreach(name __image_start __code_end __data_load __image_end __data_start __data_end __bss_end)
  if(NOT symbols MATCHES "([0-9a-fA-F]+) [A-Za-z] ${name}\n")
    message(FATAL_ERROR "${ELF} lacks the symbol ${name}")
  endif()
  math(EXPR ${name} "0x${CMAKE_MATCH_1}")
endforeach()

set(segment_end 65536)
set(header_bytes 32)
set(stack_top 65534) # SP as the start-up sets it: FFFEh of the data segment
math(EXPR image_bytes "${header_bytes} + ${__image_end} - ${__image_start}")
math(EXPR code_bytes "${__data_load} - ${__image_start}")  # with the padding to the data's paragraph
math(EXPR code_free "${segment_end} - ${__code_end}")
math(EXPR data_bytes "${__data_end} - ${__data_start}")
math(EXPR bss_bytes "${__bss_end} - ${__data_end}")
math(EXPR stack_free "${stack_top} - ${__bss_end}")

set(figures "file ${image_bytes} bytes (header ${header_bytes}, code ${code_bytes}, data ${data_bytes}); code segment ${code_free} bytes free; data segment: .bss ${bss_bytes} bytes, stack ${stack_free} bytes free (${MIN_STACK} needed)")
set(misfit "")
if(__code_end GREATER segment_end)
  set(misfit "its code overruns the code segment")
elseif(stack_free LESS MIN_STACK)
  set(misfit "its stack does not fit in the data segment")
endif()
if(NOT misfit STREQUAL "")
  # The figures on a line of their own: FATAL_ERROR would wrap them.
  message(NOTICE "PAGEWRIGHT.COM does not fit: ${misfit}: ${figures}")
  message(FATAL_ERROR "PAGEWRIGHT.COM is not made")
endif()
message(STATUS "PAGEWRIGHT.COM: ${figures}")
