# PAGEWRIGHT.COM in DOSBox, an independent emulated PC with the real timer
# and interrupt controller (no chip on its parallel port). Its standard
# output goes to a file; KEYS.COM puts the keys into the BIOS buffer first.
# Cases: missing_config (the start-up without spicfg.txt), menu_and_quit
# (start-up, key 9 with its settle delays, a key, q) and ctrl_c_during_read
# (a read of a chip that the table takes for 64 KiB, ended by Ctrl-C after
# its first page: the program ends then and there, leaving no file behind)
# and read_replaces_file (a whole read of a 129-page chip over an existing
# file: one full block and a last page, committed, renamed over the old file)
# and read_only_target (a read onto a read-only file: refused with FILE ERROR!
# before the chip is read, as creating over it would be; the file is kept);
# empty_name, nul_target and lpt1_target (a read into a name that is no
# file: an empty name and the printer LPT1 fail at once, before the first
# page; NUL, a device, is written in place and the read completes).
cmake_minimum_required(VERSION 3.25)
if(NOT DOSBOX)
  message("skipped: dosbox is not installed")
  return()
endif()

# DOSBox shows a host file that its user may not write as a read-only file.
# Root may write every file, so as root DOSBox runs as nobody for that case,
# in a folder of its own under /tmp, which nobody can reach wherever the
# build tree is.
set(run_as "")
if(CASE STREQUAL "read_only_target")
  execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(uid STREQUAL "0")
    find_program(SETPRIV setpriv)
    if(NOT SETPRIV)
      message("skipped: running as root, and setpriv is missing to run DOSBox as another user")
      return()
    endif()
    execute_process(COMMAND mktemp -d /tmp/pagewright-dosbox.XXXXXX
      OUTPUT_VARIABLE FOLDER OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(run_as ${SETPRIV} --reuid=65534 --regid=65534 --clear-groups)
  endif()
endif()

file(REMOVE_RECURSE ${FOLDER})
file(MAKE_DIRECTORY ${FOLDER})
# The .COM needs an 8.3 name; DOS cuts "PAGEWRIGHT" to it.
file(COPY_FILE ${COM} ${FOLDER}/PAGEWRIG.COM)
file(COPY_FILE ${KEYS} ${FOLDER}/KEYS.COM)
file(WRITE ${FOLDER}/dosbox.conf "[sdl]\noutput=surface\n[cpu]\ncycles=max\n[mixer]\nnosound=true\n[midi]\nmpu401=none\nmididevice=none\n[sblaster]\nsbtype=none\n[gus]\ngus=false\n[speaker]\npcspeaker=false\ntandy=off\ndisney=false\n[joystick]\njoysticktype=none\n")

set(menu "\n\r**************************************************\n\r*   Pagewright (X25XXX series) V1.01             *\n\r*       >>> RUN FROM REAL MODE DOS ONLY! <<<     *\n\r**************************************************\n\r\n\rPress:\n\r\n\r1 - Get ID code (release from power down) (Cmd ABh)\n\r2 - Get Manufacturer / Device ID codes (Cmd 90h)\n\r3 - Jedec Standard Get Manufacturer / Memory Type / Capacity codes (Cmd 9Fh)\n\r4 - Read entire contents of EEPROM and save to a file\n\r5 - Write a file to EEPROM\n\r6 - Verify that the EEPROM contents match a file\n\r7 - Erase entire EEPROM (command C7h)\n\r8 - Check that EEPROM is completely erased\n\r9 - Read Status Register\n\r0 - Write Status Register (protection bits)\n\rQ - Quit.\n\r\n\r")

if(CASE STREQUAL "missing_config")
  set(keys "")
  set(expected "Loading config file... \n\rCant find file: spiconf.txt\n\r")
elseif(CASE STREQUAL "menu_and_quit")
  file(COPY_FILE ${CONFIG} ${FOLDER}/SPICFG.TXT)
  set(keys "9xq")
  # The status byte is whatever the empty port reads: PORT stands for it.
  set(expected "Loading config file... OK ${menu}Status register: PORT \n\r\n\rPress a key.\n\r${menu}")
elseif(CASE STREQUAL "ctrl_c_during_read")
  # Both signatures an empty port can give, as 64 KiB chips.
  file(WRITE ${FOLDER}/SPICFG.TXT "#$0378 * $00 (0 $01 (0 $02 (0 $03 (1 $06 (0 ^$FF &$0002 %\n$00 $0100 \"64K\"\n$FF $0100 \"64K\"\n")
  set(keys "4X.BIN~!")
  set(expected "Loading config file... OK ${menu}\n\rRead EEPROM data..\n\r\n\rEEPROM ID byte(s): PORT - Recognized by config file as EEPROM size: 64K\n\r\n\rFilename:X.BIN\n\r\n\rReading..\n\r\n\r\rAddr: 00000100h")
elseif(CASE STREQUAL "read_replaces_file")
  file(WRITE ${FOLDER}/SPICFG.TXT "#$0378 * $00 (0 $01 (0 $02 (0 $03 (1 $06 (0 ^$FF &$0001 %\n$00 $0081 \"33K\"\n$FF $0081 \"33K\"\n")
  file(WRITE ${FOLDER}/X.BIN "the old image")
  set(keys "4X.BIN~xq")
  set(progress "")
  foreach(page RANGE 1 129)
    math(EXPR address "${page} * 256" OUTPUT_FORMAT HEXADECIMAL)
    string(SUBSTRING "${address}" 2 -1 digits)
    string(TOUPPER "${digits}" digits)
    string(LENGTH "${digits}" length)
    math(EXPR padding "8 - ${length}")
    string(REPEAT "0" ${padding} zeros)
    string(APPEND progress "\rAddr: ${zeros}${digits}h")
  endforeach()
  set(expected "Loading config file... OK ${menu}\n\rRead EEPROM data..\n\r\n\rEEPROM ID byte(s): PORT - Recognized by config file as EEPROM size: 33K\n\r\n\rFilename:X.BIN\n\r\n\rReading..\n\r\n\r${progress}\rRead complete. Data saved.\n\r\n\rPress a key.\n\r${menu}")
elseif(CASE STREQUAL "read_only_target")
  file(WRITE ${FOLDER}/SPICFG.TXT "#$0378 * $00 (0 $01 (0 $02 (0 $03 (1 $06 (0 ^$FF &$0001 %\n$00 $0004 \"1K\"\n$FF $0004 \"1K\"\n")
  file(WRITE ${FOLDER}/X.BIN "the old image")
  file(CHMOD ${FOLDER}/X.BIN PERMISSIONS OWNER_READ GROUP_READ WORLD_READ)
  set(keys "4X.BIN~xq")
  set(expected "Loading config file... OK ${menu}\n\rRead EEPROM data..\n\r\n\rEEPROM ID byte(s): PORT - Recognized by config file as EEPROM size: 1K\n\r\n\rFilename:X.BIN\n\r\n\rReading..\n\r\n\r\n\r\n\rFILE ERROR!\n\r\n\r\n\rPress a key.\n\r${menu}")
elseif(CASE MATCHES "^(empty_name|nul_target|lpt1_target)$")
  file(WRITE ${FOLDER}/SPICFG.TXT "#$0378 * $00 (0 $01 (0 $02 (0 $03 (1 $06 (0 ^$FF &$0001 %\n$00 $0004 \"1K\"\n$FF $0004 \"1K\"\n")
  set(head "Loading config file... OK ${menu}\n\rRead EEPROM data..\n\r\n\rEEPROM ID byte(s): PORT - Recognized by config file as EEPROM size: 1K\n\r\n\rFilename:")
  set(tail "\n\r\n\rPress a key.\n\r${menu}")
  if(CASE STREQUAL "empty_name")
    set(keys "4~xq")
    set(expected "${head}\n\r\n\rReading..\n\r\n\r\n\r\n\rFILE ERROR!\n\r${tail}")
  elseif(CASE STREQUAL "lpt1_target")
    set(keys "4LPT1~xq")
    set(expected "${head}LPT1\n\r\n\rReading..\n\r\n\r\n\r\n\rFILE ERROR!\n\r${tail}")
  else()
    set(keys "4NUL~xq")
    set(expected "${head}NUL\n\r\n\rReading..\n\r\n\r\rAddr: 00000100h\rAddr: 00000200h\rAddr: 00000300h\rAddr: 00000400h\rRead complete. Data saved.${tail}")
  endif()
else()
  message(FATAL_ERROR "no case ${CASE}")
endif()

if(run_as)
  execute_process(COMMAND chown -R 65534:65534 ${FOLDER})
endif()

execute_process(
  COMMAND ${run_as} ${CMAKE_COMMAND} -E env SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy HOME=${FOLDER}
    ${DOSBOX} -noconsole -conf ${FOLDER}/dosbox.conf
    -c "mount c ${FOLDER}" -c "c:" -c "KEYS ${keys}" -c "PAGEWRIG > OUT.TXT" -c "exit"
  RESULT_VARIABLE result OUTPUT_VARIABLE log ERROR_VARIABLE log
  TIMEOUT 40)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "dosbox did not end by itself (${result}):\n${log}")
endif()
file(READ ${FOLDER}/OUT.TXT transcript)
if(transcript MATCHES "(Status register|EEPROM ID byte\\(s\\)): ([0-9A-F][0-9A-F]) ")
  string(REPLACE "PORT" "${CMAKE_MATCH_2}" expected "${expected}")
endif()
# Compared as bytes: a text read may drop a carriage return.
file(READ ${FOLDER}/OUT.TXT transcript_bytes HEX)
string(HEX "${expected}" expected_bytes)
if(NOT transcript_bytes STREQUAL expected_bytes)
  message(FATAL_ERROR "DOSBox transcript differs.\nExpected:\n${expected}\nGot:\n${transcript}")
endif()
if(CASE STREQUAL "read_replaces_file")
  # The image: 129 pages of what the empty port reads, the same byte throughout.
  file(SIZE ${FOLDER}/X.BIN size)
  file(READ ${FOLDER}/X.BIN first LIMIT 1 HEX)
  file(READ ${FOLDER}/X.BIN image HEX)
  string(REPEAT "${first}" 33024 uniform)
  if(NOT size EQUAL 33024 OR NOT image STREQUAL uniform)
    message(FATAL_ERROR "X.BIN is not the chip's 33024 bytes (${size} bytes)")
  endif()
  file(REMOVE ${FOLDER}/X.BIN)
endif()
if(CASE STREQUAL "read_only_target")
  file(READ ${FOLDER}/X.BIN kept)
  if(NOT kept STREQUAL "the old image")
    message(FATAL_ERROR "the read-only X.BIN was replaced (${kept})")
  endif()
  file(REMOVE ${FOLDER}/X.BIN)
endif()
file(GLOB left RELATIVE ${FOLDER} ${FOLDER}/X.BIN ${FOLDER}/PAGEW*.TMP ${FOLDER}/PAGEW*.OLD ${FOLDER}/NUL* ${FOLDER}/LPT1*)
if(left)
  message(FATAL_ERROR "files left behind: ${left}")
endif()
if(run_as)
  file(REMOVE_RECURSE ${FOLDER})
endif()
