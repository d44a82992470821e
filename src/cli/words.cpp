// The words after the program's name, turned into the run's request.


#include "cli/command_run.h"
#include "ops/agreed_reads.h"
#include "ops/connection_check.h"
#include "cli/report_line.h"
#include "platform/output.h"

namespace cli {


struct CommandName {
    const char* name;
    uint8_t command;
    bool takesArgument;   // a FILE or a HEX value
    bool needsArgument;
};

const CommandName commandNames[] = {
    {"id", runId, false, false},         {"read", runRead, true, true},
    {"write", runWrite, true, true},     {"verify", runVerify, true, true},
    {"erase", runErase, false, false},   {"blank", runBlank, false, false},
    {"status", runStatus, true, false},
    {readChecksBuilt ? "check" : "", runCheck, false, false},  // no word is empty
};

// The core has no C library's string routines (the DOS program goes
// without): two comparisons of its own.
bool same(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// The text after prefix in word, or nullptr when word does not start so.
const char* after(const char* word, const char* prefix) {
    while (*prefix != '\0') {
        if (*word++ != *prefix++) {
            return nullptr;
        }
    }
    return word;
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// One or two hexadecimal digits, after 0x if the user likes (as --start
// takes them), nothing else: a slip must never reach the status register,
// where it could lock the chip.
bool statusValue(const char* text, uint8_t* value) {
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text += 2;
    }
    if (!isHexDigit(text[0]) || (text[1] != '\0' && (!isHexDigit(text[1]) || text[2] != '\0'))) {
        return false;
    }
    uint8_t result = hexDigitValue(static_cast<uint8_t>(text[0]));
    if (text[1] != '\0') {
        result = static_cast<uint8_t>(result * 16 + hexDigitValue(static_cast<uint8_t>(text[1])));
    }
    *value = result;
    return true;
}

// An address or a length: decimal, or hexadecimal after 0x; nothing else,
// and nothing past 32 bits.
bool numberValue(const char* text, uint32_t* value) {
    uint32_t base = 10;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text += 2;
    }
    if (*text == '\0') {
        return false;
    }
    uint32_t result = 0;
    for (; *text != '\0'; ++text) {
        const char c = *text;
        uint32_t digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<uint32_t>(c - '0');
        } else if (base == 16 && isHexDigit(c)) {
            digit = hexDigitValue(static_cast<uint8_t>(c));
        } else {
            return false;
        }
        if (result > (0xFFFFFFFFu - digit) / base) {
            return false;  // past 32 bits
        }
        result = result * base + digit;
    }
    *value = result;
    return true;
}

// --start ADDR and --length N, with the value in the next word or after '='.
bool rangeOption(int count, const char* const* words, int* i, const char* name, bool* given, uint32_t* value) {
    const char* word = words[*i];
    const char* text = nullptr;
    if (same(word, name)) {
        if (*i + 1 >= count) {
            usageError(same(name, "--start")                      ? "--start needs an address"
                       : readChecksBuilt && same(name, "--passes") ? "--passes needs a number of reads"
                                                                   : "--length needs a number of bytes",
                       nullptr);
        }
        text = words[++*i];
    } else {
        const char* rest = after(word, name);
        if (rest == nullptr || *rest != '=') {
            return false;
        }
        text = rest + 1;
    }
    if (*given) {
        usageError("an option given twice:", name);
    }
    if (!numberValue(text, value)) {
        usageError("a number is decimal or 0x hex, not", text);
    }
    *given = true;
    return true;
}

// An option that sets a flag: given twice, it is a slip worth a word (which
// of two --start values was meant?), and so for every option.
void setOnce(bool* flag, const char* word) {
    if (*flag) {
        usageError("an option given twice:", word);
    }
    *flag = true;
}

void setNameOnce(const char** name, const char* value, const char* option) {
    if (*name != nullptr) {
        usageError("an option given twice:", option);
    }
    *name = value;
}

void parseWords(int count, const char* const* words) {
    const CommandName* command = nullptr;
    bool passesGiven = false;
    bool optionsEnded = false;
    const char* configGiven = nullptr;
    for (int i = 0; i < count; ++i) {
        const char* word = words[i];
        if (!optionsEnded && word[0] == '-' && word[1] != '\0') {
            if (same(word, "--")) {
                optionsEnded = true;
            } else if (same(word, "--config")) {
                if (i + 1 >= count) {
                    usageError("--config needs a file name", nullptr);
                }
                setNameOnce(&configGiven, words[++i], "--config");
                run.configName = configGiven;
            } else if (after(word, "--config=") != nullptr) {
                setNameOnce(&configGiven, after(word, "--config="), "--config");
                run.configName = configGiven;
            } else if (same(word, "--chip")) {
                if (i + 1 >= count) {
                    usageError("--chip needs a part's name from the catalogue", nullptr);
                }
                setNameOnce(&run.partName, words[++i], "--chip");
            } else if (after(word, "--chip=") != nullptr) {
                setNameOnce(&run.partName, after(word, "--chip="), "--chip");
            } else if (rangeOption(count, words, &i, "--start", &run.startGiven, &run.start) ||
                       rangeOption(count, words, &i, "--length", &run.lengthGiven, &run.length) ||
                       (readChecksBuilt &&
                        rangeOption(count, words, &i, "--passes", &passesGiven, &run.passes))) {
                continue;
            } else if (same(word, "--json")) {
                setOnce(&run.json, word);
            } else if (same(word, "--quiet")) {
                setOnce(&run.quiet, word);
            } else if (same(word, "--progress")) {
                setOnce(&run.progress, word);
            } else if (same(word, "--erase")) {
                setOnce(&run.eraseAlways, word);
            } else if (same(word, "--no-erase")) {
                setOnce(&run.eraseNever, word);
            } else if (same(word, "--no-verify")) {
                setOnce(&run.noVerify, word);
            } else if (same(word, "--verify-all")) {
                setOnce(&run.verifyAll, word);
            } else if (readChecksBuilt && same(word, "--write-config")) {
                setOnce(&run.writeConfig, word);
            } else if (same(word, "--help")) {
                setOnce(&run.help, word);
            } else {
                usageError("unknown option", word);
            }
            continue;
        }
        if (command == nullptr) {
            for (const CommandName& candidate : commandNames) {
                if (same(word, candidate.name)) {
                    command = &candidate;
                }
            }
            if (command == nullptr) {
                usageError("unknown command", word);
            }
        } else if (command->takesArgument && run.argument == nullptr) {
            run.argument = word;
        } else {
            usageError("unexpected argument", word);
        }
    }
    if (run.help) {
        lineStart(outputResults);
        lineText("usage: ");
        lineText(run.program);
        lineText(" [--config FILE] [OPTIONS] COMMAND [ARGUMENT]\n\n");
        lineText(commandUsageText);
        finish(lineSend() == resultOk ? exitDone : exitFailed);
    }
    if (command == nullptr) {
        usageError("no command given", nullptr);
    }
    run.command = command->command;
    run.commandWord = command->name;
    if (command->needsArgument && run.argument == nullptr) {
        usageError(run.command == runRead ? "read needs a file name ('-': standard output)"
                                              : "the command needs a file name",
                   nullptr);
    }
    if (run.configName[0] == '\0') {
        usageError("--config needs a file name", nullptr);
    }
    if (run.command != runWrite && (run.eraseAlways || run.eraseNever || run.verifyAll)) {
        usageError("--erase, --no-erase and --verify-all go with write only", nullptr);
    }
    if (run.command != runWrite && run.command != runErase && run.noVerify) {
        usageError("--no-verify goes with write and erase only", nullptr);
    }
    if (run.noVerify && run.verifyAll) {
        usageError("--no-verify and --verify-all exclude each other", nullptr);
    }
    const bool ranged = run.command == runRead || run.command == runVerify || run.command == runBlank ||
                        run.command == runErase || run.command == runWrite || run.command == runCheck;
    if (readChecksBuilt && passesGiven && run.command != runRead && run.command != runVerify &&
        run.command != runBlank) {
        usageError("--passes goes with read, verify and blank only", nullptr);
    }
    if (readChecksBuilt && passesGiven && (run.passes < 2 || run.passes > passesAtMost)) {
        usageError("--passes takes 2 to 16 reads", nullptr);
    }
    if (readChecksBuilt && run.writeConfig && run.command != runCheck) {
        usageError("--write-config goes with check only", nullptr);
    }
    if ((run.startGiven || run.lengthGiven) && !ranged) {
        usageError(readChecksBuilt ? "--start and --length go with read, write, verify, blank, erase and check only"
                                   : "--start and --length go with read, write, verify, blank and erase only",
                   nullptr);
    }
    if (run.lengthGiven && run.length == 0) {
        usageError("--length must be at least 1", nullptr);
    }
    if (run.eraseAlways && run.eraseNever) {
        usageError("--erase and --no-erase exclude each other", nullptr);
    }
    if (run.command == runRead && same(run.argument, "-") && outputIsTerminal(outputResults)) {
        usageError("read - writes the image to standard output, which is a terminal here; "
                   "redirect it into a file or a pipe",
                   nullptr);
    }
    if (run.command == runStatus && run.argument != nullptr &&
        !statusValue(run.argument, &run.statusValue)) {
        usageError("a status value is one or two hex digits, not", run.argument);
    }
    if (run.quiet && run.progress) {
        usageError("--quiet and --progress exclude each other", nullptr);
    }
}

}  // namespace cli
