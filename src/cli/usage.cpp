#include "cli/command_line.h"
#include "ops/connection_check.h"

#ifndef PAGEWRIGHT_DOS_PROGRAM
#define PAGEWRIGHT_DOS_PROGRAM 0
#endif

#if !PAGEWRIGHT_DOS_PROGRAM

const char commandUsageText[] =
    "Commands (one a run):\n"
    "  id              the identifications (ABh, 90h, 9Fh), the status register, SFDP,\n"
    "                  and the part: maker, name, size, page size and where each came from\n"
    "  read FILE       the whole chip into FILE; '-' writes the image to standard output\n"
    "  write FILE      erase where needed, program, verify\n"
    "                  (with --start: FILE at ADDR, the rest of its sectors kept)\n"
    "  verify FILE     compare the chip with FILE\n"
    "  erase           erase the whole chip, or the sectors of --start/--length\n"
    "  blank           check that the whole chip is erased\n"
    "  status          show the status register\n"
    "  status HEX      write the status register (one or two hex digits, 0x optional),\n"
    "                  read it back\n"
#if PAGEWRIGHT_READ_CHECKS
    "  check           check the connection and find the clock delay to use; changes\n"
    "                  nothing on the chip (exit 0 sound, 3 unreliable, 4 no chip)\n"
#endif
    "\n"
    "Options:\n"
    "  --config FILE   the configuration instead of spicfg.txt\n"
    "  --chip NAME     take the chip for the parts catalogue's NAME (any case)\n"
    "  --start ADDR    read, write, verify, blank, erase: begin at ADDR (decimal or 0x hex)\n"
    "  --length N      read, blank, erase: N bytes (default: to the chip's end);\n"

    "                  write, verify: the file's first N bytes\n"
#if PAGEWRIGHT_READ_CHECKS
    "  --passes N      read, verify, blank: read each page N times (2 to 16) and until\n"
    "                  it reads alike twice (thrice once any page has disagreed);\n"
    "                  2 for a chip read in circuit\n"
    "  --write-config  check: write the delay to use into the configuration file\n"
#endif
    "  --erase         write: always erase the chip first\n"
    "  --no-erase      write: never erase\n"
    "  --no-verify     write, erase: do not read back afterwards\n"
    "  --verify-all    write: verify every byte of the file, not only the sectors changed\n"
    "  --json          the result as one JSON object on a line\n"
    "  --progress      show progress on standard error even when it is no terminal\n"
    "  --quiet         no progress, only errors\n"
    "  --              the next word is the command or its argument, even if it\n"
    "                  starts with '-'\n"
    "\n"
    "Exit status:\n"
    "  0    done, and (for verify, blank, write) the chip holds what was asked\n"
    "  1    failed: port unreachable or lost, chip time-out, file error\n"
    "  2    usage error, a configuration file that cannot be read or is malformed,\n"
    "       or a FILE that is a folder, a FIFO (read: one nobody reads) or, to\n"
    "       write or verify, empty\n"
    "  3    compared and found different: verify mismatch, chip not blank, status\n"
    "       write not taken\n"
    "  4    refused before touching the chip's contents: no chip answers, nothing\n"
    "       describes the chip, chip write-protected, file larger than the chip\n"
    "  128+N  ended by signal N, with the lines safe and no half-written file\n";

#else
// The DOS program's usage says what DOS does: words in any case, DOS
// names, Ctrl-C and Ctrl-Break in place of signals, in fewer words.
const char commandUsageText[] =
    "One command a run, words in any case:\n"
    "  id             the chip's IDs, status, SFDP and what it is taken for\n"
    "  read FILE      the chip into FILE ('-': standard output)\n"
    "  write FILE     erase where needed, program, verify\n"
    "  verify FILE    compare the chip with FILE\n"
    "  erase          the whole chip, or the sectors of --start/--length\n"
    "  blank          check that the chip is erased\n"
    "  status [HEX]   show the status register, or write it (1 or 2 digits)\n"
    "  check          check the connection, find the clock delay; changes nothing\n"
    "  --config FILE  the configuration instead of spicfg.txt\n"
    "  --chip NAME    take the chip for NAME of the parts catalogue, PARTS.TXT\n"
    "  --start ADDR   begin at ADDR (decimal or 0x hex)\n"
    "  --length N     N bytes; write, verify: the file's first N\n"
    "  --passes N     read, verify, blank: until two reads agree, N at least\n"
    "  --write-config check: the delay to use into the configuration file\n"
    "  --erase, --no-erase, --no-verify   write: erase always, never; no verify\n"
    "  --json         the result as a JSON line\n"
    "  --progress, --quiet   progress also into a file, or none\n"
    "  --             the next word is no option\n"
    "  /?, --version  this text; the version\n"
    "ERRORLEVEL:\n"
    "  0    done; verify, blank, write: the chip holds what was asked\n"
    "  1    failed: port, chip time-out, file error, DOS or memory too small\n"
    "  2    usage, bad configuration file, source file empty or a folder\n"
    "  3    found different: verify, blank, status write not taken\n"
    "  4    refused: no chip, not described, protected, file too large\n"
    "  130  ended by Ctrl-C or Ctrl-Break: ENABLE off, no half-written file\n";
#endif
