// Runs a built program as a user would: in a scratch folder, on a fresh
// pseudo-terminal (or on pipes), typing keys when given texts have appeared,
// and collecting everything it writes. Every wait is bounded, so a program
// that hangs fails the test instead of stopping it; nothing here measures time.
#pragma once

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace systemtest {

// A hang bound, not a timing check: a run that takes longer has hung.
constexpr std::chrono::seconds hangBound{60};

// A scratch folder for one test: root holds what the program must not see
// in its folder (a trace, an image); work is the program's current folder.
class ScratchFolder : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/pagewright-system-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        // Open to all, so that a run as an unprivileged user reaches work.
        ASSERT_EQ(chmod(root.c_str(), 0755), 0);
        work = root + "/work";
        ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
    }
    void TearDown() override {
        std::string command = "chmod -R u+rwx '" + root + "' && rm -rf '" + root + "'";
        ASSERT_EQ(system(command.c_str()), 0);
    }
    void copyExampleConfiguration() {
        std::string command = std::string("cp '") + PAGEWRIGHT_SOURCE_DIR +
                              "/examples/spicfg.txt' '" + work + "/spicfg.txt'";
        ASSERT_EQ(system(command.c_str()), 0);
        ASSERT_EQ(chmod((work + "/spicfg.txt").c_str(), 0644), 0);
    }
    std::string root;
    std::string work;
};

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A chip's image for --image as a bench leaves one: the memory, and beside
// it the status file with the factory's status, so that the bench takes it
// as a chip it has run before and says nothing of it.
inline void writeChipImage(const std::string& path, const std::string& bytes) {
    writeFile(path, bytes);
    writeFile(path + ".status", "status 00\n");
}

// Bytes that differ from page to page and from an erased chip.
inline std::string patternBytes(size_t count) {
    std::string bytes(count, '\0');
    for (size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    }
    return bytes;
}

// The names in a folder, without "." and "..".
inline std::set<std::string> folderNames(const std::string& folder) {
    std::set<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        ADD_FAILURE() << "cannot list " << folder << ": " << strerror(errno);
        return names;
    }
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.insert(name);
        }
    }
    closedir(dir);
    return names;
}

inline long fileSize(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : -1;
}

inline bool sameSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// The last value of each signal of a VCD trace, by the signal's name ('x'
// if it never had one); ever1 holds the names that were 1 at some time.
struct TraceEnd {
    std::map<std::string, char> last;
    std::set<std::string> ever1;
    bool complete = false;  // a header and at least one time stamp were found
};

inline TraceEnd readTraceEnd(const std::string& path) {
    TraceEnd end;
    std::ifstream in(path);
    std::map<std::string, std::string> nameOf;  // identifier code -> signal name
    std::string line;
    bool body = false;
    while (std::getline(in, line)) {
        if (!body) {
            std::istringstream words(line);
            std::string keyword, type, width, code, name;
            words >> keyword;
            if (keyword == "$var" && (words >> type >> width >> code >> name)) {
                nameOf[code] = name;
                end.last[name] = 'x';
            } else if (keyword == "$enddefinitions") {
                body = true;
            }
            continue;
        }
        if (line.empty() || line[0] == '$') {
            continue;
        }
        if (line[0] == '#') {
            end.complete = true;
            continue;
        }
        auto found = nameOf.find(line.substr(1));
        if (found != nameOf.end()) {
            end.last[found->second] = line[0];
            if (line[0] == '1') {
                end.ever1.insert(found->second);
            }
        }
    }
    return end;
}

// Whether the trace was written at all; where it was, its end is checked:
// CS high and ENABLE off, the chip deselected and unpowered.
inline bool expectLinesSafeAtEnd(const std::string& path) {
    TraceEnd lines = readTraceEnd(path);
    EXPECT_TRUE(lines.complete) << "no trace written";
    if (!lines.complete) {
        return false;
    }
    EXPECT_EQ(lines.last["CS"], '1') << "chip left selected";
    EXPECT_EQ(lines.last["ENABLE"], '0') << "chip left powered";
    return true;
}

// What the child does before it becomes the program.
struct ChildSetup {
    bool usePty = true;           // else standard input and output are pipes
    bool dropPrivileges = false;  // run as an unprivileged user when started as root
    rlim_t fileSizeLimit = 0;     // RLIMIT_FSIZE in bytes, with SIGXFSZ ignored; 0: none
    bool fileSizeSignalIgnored = true;  // else SIGXFSZ keeps its default (ends the program)
    std::vector<int> closedDescriptors;  // closed before the program starts
    bool jobControl = false;  // a small shell between: see runJobShell
    unsigned short columns = 80;  // the pseudo-terminal's width, characters
};

// What a job-control shell does around a program on its terminal, and no
// more: the program runs in a process group of its own in the foreground;
// when it stops, the shell takes the terminal back and writes "[stopped]\n",
// and SIGUSR1 to the shell works as "fg". The shell ends with the
// program's exit code. Returns in the program's process only.
inline void runJobShell() {
    sigset_t resume;
    sigemptyset(&resume);
    sigaddset(&resume, SIGUSR1);
    sigprocmask(SIG_BLOCK, &resume, nullptr);
    signal(SIGTTOU, SIG_IGN);
    pid_t job = fork();
    if (job < 0) {
        _exit(126);
    }
    if (job == 0) {
        setpgid(0, 0);
        while (tcgetpgrp(STDIN_FILENO) != getpid()) {
            usleep(1000);  // the shell hands the terminal over
        }
        signal(SIGTTOU, SIG_DFL);
        sigprocmask(SIG_UNBLOCK, &resume, nullptr);
        return;
    }
    setpgid(job, job);
    tcsetpgrp(STDIN_FILENO, job);
    for (;;) {
        int status;
        if (waitpid(job, &status, WUNTRACED) != job) {
            _exit(126);
        }
        if (WIFSTOPPED(status)) {
            tcsetpgrp(STDIN_FILENO, getpgrp());
            const char notice[] = "[stopped]\n";
            ssize_t ignored = write(STDOUT_FILENO, notice, sizeof notice - 1);
            (void)ignored;
            int received;
            sigwait(&resume, &received);
            tcsetpgrp(STDIN_FILENO, job);
            kill(-job, SIGCONT);
            continue;
        }
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
}

// One run of a program.
class ProgramRun {
public:
    ~ProgramRun() {
        if (child > 0) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        }
        closeAll();
    }

    bool start(const std::string& binary, const std::vector<std::string>& args,
               const std::string& folder, const ChildSetup& setup = {}) {
        giveUp = std::chrono::steady_clock::now() + hangLimit;
        usePty = setup.usePty;
        int inputPipe[2] = {-1, -1};
        int outputPipe[2] = {-1, -1};
        if (usePty) {
            struct winsize size = {25, setup.columns, 0, 0};
            if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
                ADD_FAILURE() << "openpty: " << strerror(errno);
                return false;
            }
            tcgetattr(slave, &before);
        } else if (pipe(inputPipe) != 0 || pipe(outputPipe) != 0) {
            ADD_FAILURE() << "pipe: " << strerror(errno);
            return false;
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(binary.c_str()));
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        // Keys typed at a program that has ended fail instead of ending the test.
        signal(SIGPIPE, SIG_IGN);
        child = fork();
        if (child < 0) {
            ADD_FAILURE() << "fork: " << strerror(errno);
            return false;
        }
        if (child == 0) {
            if (usePty) {
                close(master);
                if (login_tty(slave) != 0) {
                    _exit(126);
                }
                if (setup.jobControl) {
                    runJobShell();
                }
            } else {
                dup2(inputPipe[0], STDIN_FILENO);
                dup2(outputPipe[1], STDOUT_FILENO);
                close(inputPipe[0]);
                close(inputPipe[1]);
                close(outputPipe[0]);
                close(outputPipe[1]);
            }
            signal(SIGPIPE, SIG_DFL);
            if (chdir(folder.c_str()) != 0) {
                _exit(126);
            }
            if (setup.fileSizeLimit != 0) {
                struct rlimit limit = {setup.fileSizeLimit, setup.fileSizeLimit};
                if (setup.fileSizeSignalIgnored) {
                    signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG
                }
                if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                    _exit(126);
                }
            }
            if (setup.dropPrivileges && geteuid() == 0) {
                const uid_t nobody = 65534;
                if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) {
                    _exit(126);
                }
            }
            for (int fd : setup.closedDescriptors) {
                close(fd);
            }
            execv(binary.c_str(), argv.data());
            _exit(127);
        }
        if (!usePty) {
            close(inputPipe[0]);
            close(outputPipe[1]);
            input = inputPipe[1];
            master = outputPipe[0];
        } else {
            input = master;
        }
        return true;
    }

    // The terminal resized to columns, as a terminal window is: the kernel
    // sends the program SIGWINCH.
    bool resize(unsigned short columns) {
        struct winsize size = {25, columns, 0, 0};
        return usePty && ioctl(master, TIOCSWINSZ, &size) == 0;
    }

    // Waits until text appears after everything already waited for, and
    // moves past it. False if the program ended or hung first.
    bool waitFor(const std::string& text) {
        for (;;) {
            size_t found = output.find(text, searchFrom);
            if (found != std::string::npos) {
                searchFrom = found + text.size();
                return true;
            }
            if (ended || !pump()) {
                found = output.find(text, searchFrom);
                if (found != std::string::npos) {
                    searchFrom = found + text.size();
                    return true;
                }
                ADD_FAILURE() << "never saw \"" << printable(text) << "\"; the program's last "
                              << "output: " << printable(tail());
                return false;
            }
        }
    }

    // Types keys. On a terminal, the first keys wait until the program reads
    // the keyboard byte by byte, so none is taken by the line discipline.
    bool type(const std::string& keys) {
        if (usePty && !inputModeSeen) {
            for (;;) {
                termios now;
                if (tcgetattr(slave, &now) == 0 && (now.c_lflag & ICANON) == 0) {
                    break;
                }
                if (ended || !pump()) {
                    ADD_FAILURE() << "the program never read its keyboard";
                    return false;
                }
            }
            inputModeSeen = true;
        }
        return write(input, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
    }

    // Types keys at once, for a program that reads none: on a terminal the
    // line discipline then acts on them (Ctrl-Z sends SIGTSTP to the job).
    bool typeNow(const std::string& keys) {
        return write(input, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
    }

    // Ends the input: a pipe is closed.
    void closeInput() {
        if (!usePty && input >= 0) {
            close(input);
            input = -1;
        }
    }

    void sendSignal(int number) {
        if (child > 0) {
            kill(child, number);
        }
    }

    // Waits for the program to end; true if it did by itself in the bound.
    bool finish() {
        closeInput();
        while (!ended) {
            if (!pump()) {
                kill(child, SIGKILL);
                waitpid(child, &status, 0);
                child = -1;
                ADD_FAILURE() << "the program did not end; its last output: "
                              << printable(tail());
                return false;
            }
        }
        return true;
    }

    // Waits until the program reads its terminal byte by byte again (after a
    // stop, say). False if it ended or hung first.
    bool waitForRawInput() {
        for (;;) {
            termios now;
            if (usePty && tcgetattr(slave, &now) == 0 && (now.c_lflag & ICANON) == 0) {
                return true;
            }
            if (ended || !pump()) {
                ADD_FAILURE() << "the terminal never came back to raw mode";
                return false;
            }
        }
    }

    // Puts the terminal's settings back as they were before the run, as a
    // shell does when a job stops.
    void resetSettings() {
        if (usePty) {
            tcsetattr(slave, TCSANOW, &before);
        }
    }

    // Waits for the program to end without taking any of its output (which
    // stays in a full pipe). True if it ended in the bound.
    bool finishUnread() {
        while (std::chrono::steady_clock::now() <= giveUp) {
            if (waitpid(child, &status, WNOHANG) == child) {
                child = -1;
                ended = true;
                return true;
            }
            usleep(10000);
        }
        ADD_FAILURE() << "the program did not end";
        return false;
    }

    // Takes in the program's output for about the given time; false if it
    // ended meanwhile.
    bool runsFor(std::chrono::milliseconds span) {
        const auto until = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < until) {
            if (ended || !pump()) {
                return false;
            }
        }
        return !ended;
    }

    pid_t pid() const { return child; }

    // The terminal's settings now equal those before the run.
    bool settingsKept() const {
        termios after;
        return usePty && tcgetattr(slave, &after) == 0 && sameSettings(before, after);
    }

    bool exitedWithZero() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

    // The output with control bytes shown, for failure messages.
    static std::string printable(const std::string& bytes) {
        std::string shown;
        for (char c : bytes) {
            if (c == '\n') {
                shown += "\\n";
            } else if (c == '\r') {
                shown += "\\r";
            } else if (static_cast<unsigned char>(c) < 0x20) {
                shown += '^';
                shown += static_cast<char>(c + '@');
            } else {
                shown += c;
            }
        }
        return shown;
    }

    // The end of the output, enough to show where the program was.
    std::string tail() const {
        return output.size() > 600 ? output.substr(output.size() - 600) : output;
    }

    std::string output;  // every byte the program wrote
    int status = -1;     // as waitpid gives it, once ended
    std::chrono::seconds hangLimit = hangBound;  // a run known to be long may have more

private:
    // Takes in what the program wrote, for a short while; notes its end.
    // False once the hang bound has passed.
    bool pump() {
        if (std::chrono::steady_clock::now() > giveUp) {
            return false;
        }
        bool exited = waitpid(child, &status, WNOHANG) == child;
        struct pollfd ready = {master, POLLIN, 0};
        // One read while it runs, so the caller sees each text as it comes;
        // everything left once it has ended.
        while (poll(&ready, 1, exited ? 0 : 20) > 0) {
            char bytes[65536];
            ssize_t got = read(master, bytes, sizeof bytes);
            if (got <= 0) {
                break;
            }
            output.append(bytes, static_cast<size_t>(got));
            if (!exited) {
                break;
            }
        }
        if (exited) {
            child = -1;
            ended = true;
        }
        return true;
    }

    void closeAll() {
        if (master >= 0) {
            close(master);
        }
        if (slave >= 0) {
            close(slave);
        }
        if (!usePty && input >= 0) {
            close(input);
        }
        master = slave = input = -1;
    }

    pid_t child = -1;
    int master = -1;  // the terminal's own side, or the read end of the output pipe
    int slave = -1;   // kept open here so the settings can be read after the run
    int input = -1;   // where typed keys go
    bool usePty = true;
    bool ended = false;
    bool inputModeSeen = false;
    size_t searchFrom = 0;
    termios before{};
    std::chrono::steady_clock::time_point giveUp;
};

}  // namespace systemtest
