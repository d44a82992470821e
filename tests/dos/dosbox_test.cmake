# PAGEWRIGHT.COM in DOSBox, an independent emulated PC with the real timer
# and interrupt controller (no chip on its parallel port). Its standard
# output goes to a file; KEYS.COM puts the keys into the BIOS buffer first.
# Cases: missing_config (the start-up without spicfg.txt) and menu_and_quit
# (start-up, key 9 with its settle delays, a key, q).
cmake_minimum_required(VERSION 3.25)
if(NOT DOSBOX)
  message("skipped: dosbox is not installed")
  return()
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
  # The status byte is whatever the empty port reads: STATUS stands for it.
  set(expected "Loading config file... OK ${menu}Status register: STATUS \n\r\n\rPress a key.\n\r${menu}")
else()
  message(FATAL_ERROR "no case ${CASE}")
endif()

execute_process(
  COMMAND ${CMAKE_COMMAND} -E env SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy HOME=${FOLDER}
    ${DOSBOX} -noconsole -conf ${FOLDER}/dosbox.conf
    -c "mount c ${FOLDER}" -c "c:" -c "KEYS ${keys}" -c "PAGEWRIG > OUT.TXT" -c "exit"
  RESULT_VARIABLE result OUTPUT_VARIABLE log ERROR_VARIABLE log
  TIMEOUT 40)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "dosbox did not end by itself (${result}):\n${log}")
endif()
file(READ ${FOLDER}/OUT.TXT transcript)
if(transcript MATCHES "Status register: ([0-9A-F][0-9A-F]) ")
  string(REPLACE "STATUS" "${CMAKE_MATCH_1}" expected "${expected}")
endif()
# Compared as bytes: a text read may drop a carriage return.
file(READ ${FOLDER}/OUT.TXT transcript_bytes HEX)
string(HEX "${expected}" expected_bytes)
if(NOT transcript_bytes STREQUAL expected_bytes)
  message(FATAL_ERROR "DOSBox transcript differs.\nExpected:\n${expected}\nGot:\n${transcript}")
endif()
