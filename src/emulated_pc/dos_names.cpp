// DOS names as DOS takes them: 8.3 components, its character devices in
// every folder, and the host path a name stands for in the working folder.

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "emulated_pc/dos_state.h"

namespace dosemu {

struct DeviceName {
    const char* name;
    Device device;
};

// The devices of DOS 5 on a PC with one parallel port: PRN and LPT1 are
// that port; LPT2 and LPT3 name ports that are not there.
constexpr DeviceName deviceNames[] = {
    {"CON", Device::console}, {"NUL", Device::nul},           {"PRN", Device::printer},
    {"LPT1", Device::printer}, {"LPT2", Device::otherPrinter}, {"LPT3", Device::otherPrinter},
    {"AUX", Device::serial},  {"COM1", Device::serial},       {"COM2", Device::serial},
    {"COM3", Device::serial}, {"COM4", Device::serial},       {"CLOCK$", Device::clock},
};

bool validNameCharacter(uint8_t c) {
    return c > 0x20 && strchr("\"*+,/:;<=>?[\\]|", c) == nullptr;
}

// One component of a DOS name made 8.3 as DOS makes it: the name cut to 8
// characters, the extension to 3. False for a name DOS refuses.
bool shortName(const std::string& component, std::string* result) {
    size_t dot = component.find('.');
    std::string base = component.substr(0, dot);
    std::string extension = dot == std::string::npos ? "" : component.substr(dot + 1);
    if (base.empty() || extension.find('.') != std::string::npos) {
        return false;
    }
    for (char c : base + extension) {
        if (!validNameCharacter(static_cast<uint8_t>(c))) {
            return false;
        }
    }
    // Appended piece by piece: "." + extension.substr(0, 3) makes g++ 12's
    // optimiser warn of an overlapping copy that cannot happen.
    result->assign(base, 0, 8);
    if (!extension.empty()) {
        result->push_back('.');
        result->append(extension, 0, 3);
    }
    return true;
}

// The host name in folder that matches name without regard to case, or
// name itself when none does.
std::string matchInFolder(const std::string& folder, const std::string& name) {
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) {
        return name;
    }
    std::string found = name;
    while (dirent* entry = readdir(dir)) {
        if (strcmp(entry->d_name, name.c_str()) == 0) {
            found = name;
            break;
        }
        if (strcasecmp(entry->d_name, name.c_str()) == 0) {
            found = entry->d_name;
        }
    }
    closedir(dir);
    return found;
}

// The device a name's last component stands for: its name without the
// extension, in any case; none when it names no device.
Device deviceNamed(const std::string& component) {
    std::string base = component.substr(0, component.find('.'));
    for (const DeviceName& entry : deviceNames) {
        if (strcasecmp(base.c_str(), entry.name) == 0) {
            return entry.device;
        }
    }
    return Device::none;
}

// A DOS path to a host path inside the working folder, which is the root of
// the current drive, or to a device (in a folder that is there, as DOS
// finds it). On a bad name gives the DOS error.
bool hostPath(const std::string& dosName, std::string* path, uint16_t* error, Device* device) {
    if (device != nullptr) {
        *device = Device::none;
    }
    std::string name = dosName;
    if (name.size() >= 2 && name[1] == ':') {
        name = name.substr(2);
    }
    std::string folder;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("\\/", start);
        std::string component = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
        bool last = end == std::string::npos;
        if (component.empty() || component == ".") {
            if (last && component.empty()) {
                *error = errorPathNotFound;  // ends in a separator
                return false;
            }
        } else if (component == "..") {
            size_t slash = folder.rfind('/', folder.size() >= 2 ? folder.size() - 2 : 0);
            folder = slash == std::string::npos ? "" : folder.substr(0, slash + 1);
        } else {
            std::string shortened;
            if (!shortName(component, &shortened)) {
                *error = last ? errorFileNotFound : errorPathNotFound;
                return false;
            }
            if (last && device != nullptr && deviceNamed(shortened) != Device::none) {
                *device = deviceNamed(shortened);
                *path = "";
                return true;
            }
            std::string host = matchInFolder(folder, shortened);
            if (last) {
                *path = folder + host;
                return true;
            }
            struct stat info;
            if (stat((folder + host).c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
                *error = errorPathNotFound;
                return false;
            }
            folder += host + "/";
        }
        if (last) {
            break;
        }
        start = end + 1;
    }
    *error = errorFileNotFound;
    return false;
}

bool isConfigurationFile(const std::string& path) {
    return strcasecmp(path.c_str(), "spicfg.txt") == 0;
}

}  // namespace dosemu
