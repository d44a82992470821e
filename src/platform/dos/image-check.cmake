# Reports the figures of PAGEWRIGHT.COM's one 64 KiB segment and fails when
# they do not fit. Run with cmake -P and
#   -DELF=<linked program> -DNM=<nm> -DMIN_STACK=<bytes the stack needs>
#
# The segment, by offset: PSP 0000h-00FFh; the image (code, then read-only
# data and data) from 0100h; .bss behind it; the stack from FFFEh down to
# the end of .bss.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND "${NM}" "${ELF}" OUTPUT_VARIABLE symbols RESULT_VARIABLE nm_result)
if(NOT nm_result EQUAL 0)
  message(FATAL_ERROR "cannot read the symbols of ${ELF}")
endif()

foreach(name __image_start __code_end __image_end __bss_end)
  if(NOT symbols MATCHES "([0-9a-fA-F]+) [A-Za-z] ${name}\n")
    message(FATAL_ERROR "${ELF} lacks the symbol ${name}")
  endif()
  math(EXPR ${name} "0x${CMAKE_MATCH_1}")
endforeach()

set(stack_top 65534)  # SP as DOS sets it for a .COM: FFFEh
math(EXPR image_bytes "${__image_end} - ${__image_start}")
math(EXPR code_bytes "${__code_end} - ${__image_start}")
math(EXPR data_bytes "${__image_end} - ${__code_end}")
math(EXPR bss_bytes "${__bss_end} - ${__image_end}")
math(EXPR stack_free "${stack_top} - ${__bss_end}")

set(figures "image ${image_bytes} bytes (code ${code_bytes}, data ${data_bytes}), .bss ${bss_bytes} bytes, stack ${stack_free} bytes free (${MIN_STACK} needed)")
if(stack_free LESS MIN_STACK)
  # The figures on a line of their own: FATAL_ERROR would wrap them.
  message(NOTICE "PAGEWRIGHT.COM does not fit in its 64 KiB segment: ${figures}")
  message(FATAL_ERROR "PAGEWRIGHT.COM is not made")
endif()
message(STATUS "PAGEWRIGHT.COM: ${figures}")
