# What PAGEWRIGHT.COM's machine code asks of the PC: the only software
# interrupts are the BIOS video (10h) and keyboard (16h) services and DOS
# (21h); the only fixed ports are the timer's (40h, 43h) and the interrupt
# controller's (20h, 21h), every other port (the parallel port) is reached
# through DX; and the interrupt handlers return with a 16-bit IRET having
# restored what they touched (the critical-error handler's own failure of
# a call returns the program's registers, as DOS would).
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${OBJDUMP} -d -Mi8086 ${ELF} OUTPUT_VARIABLE listing RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${ELF}")
endif()

string(REGEX MATCHALL "\tint +\\$0x[0-9a-f]+" interrupts "${listing}")
list(REMOVE_DUPLICATES interrupts)
foreach(call IN LISTS interrupts)
  if(NOT call MATCHES "\\$0x(10|16|21)$")
    message(FATAL_ERROR "unexpected software interrupt:${call}")
  endif()
endforeach()
if(NOT interrupts MATCHES "0x21")
  message(FATAL_ERROR "no DOS call found: the listing is not the program's")
endif()

string(REGEX MATCHALL "\t(in|out) +[^\n]*" accesses "${listing}")
foreach(access IN LISTS accesses)
  if(access MATCHES "\\$0x([0-9a-f]+)")
    if(NOT CMAKE_MATCH_1 MATCHES "^(20|21|40|43)$")
      message(FATAL_ERROR "unexpected fixed port:${access}")
    endif()
  elseif(NOT access MATCHES "\\(%dx\\)")
    message(FATAL_ERROR "unexpected port access:${access}")
  endif()
endforeach()

# The instructions of one routine, from its label to the next blank line.
function(routine name out)
  if(NOT listing MATCHES "<${name}>:\n(([^\n]+\n)+)")
    message(FATAL_ERROR "no routine ${name}")
  endif()
  set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

# The tick handler passes every tick on to the handler it found, which
# counts it in the BIOS's clock and ends the interrupt. Catches a handler
# that keeps the ticks of the calibration to itself.
routine(dosTickHandler tick)
if(NOT tick MATCHES "^[^\n]*\tmovb +\\$0x1,%cs:[^\n]*\n[^\n]*\tpushf *\n[^\n]*\tlcall +\\*%cs:[^\n]*\n[^\n]*\tcf +\tiret *\n")
  message(FATAL_ERROR "the tick handler is not: set the flag, pushf, far call of the handler found, iret:\n${tick}")
endif()
routine(dosBreakHandler break)
# It counts the request up to 2; IRET restores the flags the count changed.
if(NOT break MATCHES "\tcmpb +\\$0x2,%cs:[^\n]*\n[^\n]*\tjae +[^\n]*\n[^\n]*\tincb +%cs:[^\n]*\n[^\n]*\tcf +\tiret *\n$")
  message(FATAL_ERROR "the Ctrl-C handler is not: count the request up to 2, iret:\n${break}")
endif()
# The critical-error handler answers Fail first of all where AH allows it,
# and otherwise Retry; in answering it changes AL alone (and its counter, in
# the program's segment through CS) and returns with IRET.
routine(dosCriticalErrorHandler critical)
if(NOT critical MATCHES "^[^\n]*\tb0 03 +\tmov +\\$0x3,%al\n[^\n]*\ttest +\\$0x8,%ah\n[^\n]*\tjne ")
  message(FATAL_ERROR "the critical-error handler does not fail the call where DOS allows it:\n${critical}")
endif()
string(REGEX REPLACE "\tcf +\tiret *\n.*" "" answering "${critical}")
string(REGEX MATCHALL "\t[0-9a-f][0-9a-f]( [0-9a-f][0-9a-f])* *\t[^\n]*" steps "${answering}")
list(LENGTH steps count)
if(count LESS 8)
  message(FATAL_ERROR "the critical-error handler is not read right:\n${critical}")
endif()
foreach(step IN LISTS steps)
  string(REGEX REPLACE "^\t[0-9a-f ]+\t" "\t" step "${step}")
  if(NOT step MATCHES "^\t(mov +\\$0x[0-3],%al|test +\\$0x[0-9a-f]+,%ah|(jne|je|jae) +[0-9a-f]+ .*|cmpb +\\$0x[0-9a-f]+,%cs:.*|incb +%cs:.*)$")
    message(FATAL_ERROR "the critical-error handler does more than choose its answer:${step}")
  endif()
endforeach()
if(NOT critical MATCHES "\tmov +\\$0x1,%al\n[^\n]*\tcf +\tiret *\n")
  message(FATAL_ERROR "the critical-error handler does not end with IRET:\n${critical}")
endif()
# Where DOS allows no Fail and the retries are spent, it fails the call
# itself: its own frame dropped, the program's registers taken back from
# the stack as DOS left them, AX = 53h and the carry set in the frame of the
# program's INT 21h, IRET to the program. Catches an answer of Abort.
if(NOT critical MATCHES "\tadd +\\$0x6,%sp\n[^\n]*\tpop +%ax\n[^\n]*\tpop +%bx\n[^\n]*\tpop +%cx\n[^\n]*\tpop +%dx\n[^\n]*\tpop +%si\n[^\n]*\tpop +%di\n[^\n]*\tpop +%bp\n[^\n]*\tpop +%ds\n[^\n]*\tpop +%es\n[^\n]*\tmov +\\$0x53,%ax\n[^\n]*\tpush +%bp\n[^\n]*\tmov +%sp,%bp\n[^\n]*\torb +\\$0x1,0x6\\(%bp\\)\n[^\n]*\tpop +%bp\n[^\n]*\tcf +\tiret *\n")
  message(FATAL_ERROR "the critical-error handler does not fail the call itself where DOS allows no Fail:\n${critical}")
endif()

# A counting pass and a delay pass: the same three instructions in nine
# bytes, each loop on a 16-byte boundary.
routine(dosCountTickPasses count)
routine(dosDelayPasses delay)
set(flagTest "80 3e [0-9a-f][0-9a-f] [0-9a-f][0-9a-f] 01 +\tcmpb +\\$0x1,")
foreach(pass "count;66 41;inc" "delay;66 49;dec")
  list(GET pass 0 loop)
  list(GET pass 1 bytes)
  list(GET pass 2 step)
  if(loop STREQUAL "count")
    set(body " +([0-9a-f]+):\t${bytes} +\t${step} +%ecx\n +[0-9a-f]+:\t${flagTest}[^\n]*\n +[0-9a-f]+:\t75 f7 +\tjne")
  else()
    set(body " +([0-9a-f]+):\t${flagTest}[^\n]*\n +[0-9a-f]+:\t${bytes} +\t${step} +%ecx\n +[0-9a-f]+:\t75 f7 +\tjne")
  endif()
  if(NOT ${loop} MATCHES "${body}")
    message(FATAL_ERROR "the ${loop} pass is not the expected nine bytes:\n${${loop}}")
  endif()
  math(EXPR misalignment "0x${CMAKE_MATCH_1} % 16")
  if(NOT misalignment EQUAL 0)
    message(FATAL_ERROR "the ${loop} pass starts at ${CMAKE_MATCH_1}, not on a 16-byte boundary")
  endif()
endforeach()

# The bit loops wait their clock phases by the same delay pass, put in line:
# the nine bytes on a 16-byte boundary, two of them in each loop. The loop
# sampling in the high phase waits in steps instead: four DEC ECX and JNZ
# on themselves in line (its byte's last bit has its own two), and no delay
# pass. Catches a build that leaves a wait out of line (a call for every
# phase) or gives the compiler a say in the pass or the step.
routine(_ZL18receiveSampledHighPht loop)
string(REGEX MATCHALL " +([0-9a-f]+):\t66 49 +\tdec +%ecx\n +[0-9a-f]+:\t75 fc +\tjne +([0-9a-f]+) " steps "${loop}")
list(LENGTH steps count)
if(NOT count EQUAL 4)
  message(FATAL_ERROR "the loop sampling in the high phase has ${count} steps in line, not 4:\n${loop}")
endif()
foreach(step IN LISTS steps)
  if(NOT step MATCHES "^ +([0-9a-f]+):.*jne +([0-9a-f]+) $" OR NOT CMAKE_MATCH_1 STREQUAL CMAKE_MATCH_2)
    message(FATAL_ERROR "a step is not a DEC and JNZ on itself:${step}")
  endif()
endforeach()
foreach(name _Z9sendBytesPKht _Z12receiveBytesPht _ZL18receiveSampledHighPht)
  set(expected 2)
  if(name STREQUAL "_ZL18receiveSampledHighPht")
    set(expected 0)
  endif()
  routine(${name} loop)
  string(REGEX MATCHALL " +[0-9a-f]+:\t${flagTest}[^\n]*\n +[0-9a-f]+:\t66 49 +\tdec +%ecx\n +[0-9a-f]+:\t75 f7 +\tjne"
    passes "${loop}")
  list(LENGTH passes count)
  if(NOT count EQUAL expected)
    message(FATAL_ERROR "${name} has ${count} delay passes in line, not ${expected}:\n${loop}")
  endif()
  foreach(pass IN LISTS passes)
    string(REGEX MATCH "^ +([0-9a-f]+):" start "${pass}")
    math(EXPR misalignment "0x${CMAKE_MATCH_1} % 16")
    if(NOT misalignment EQUAL 0)
      message(FATAL_ERROR "a delay pass of ${name} starts at ${CMAKE_MATCH_1}, not on a 16-byte boundary")
    endif()
  endforeach()
  if(loop MATCHES "call[^\n]*timingWait")
    message(FATAL_ERROR "${name} calls the general wait:\n${loop}")
  endif()
endforeach()
