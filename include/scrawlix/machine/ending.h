// How a run of the door ends, and how errors travel. Both are thrown, never returned, so the
// stack unwinds to main (or to the test harness): destructors restore the terminal and release
// the line. Neither derives from std::exception, so no catch of a C++ library failure can
// swallow an ending or an error that is already under way.
#pragma once

#include <string>

namespace hw {

enum class Ending {
    None,           // still running
    Leave,          // the orderly return to the BBS
    LostCarrier,    // the caller's modem dropped the carrier
    ErrorExit,      // the error handler ran
    StartupFailure, // DOOR.CNF, DOOR.SYS or the port could not be had
};

// DOS function 4Ch: the process ends with exit code 0. Thrown by end_process.
struct ProcessEnd {
    Ending how;
};

// A failing file, memory or shell operation, with the door's error number.
struct DosError {
    int number;
    // What failed, in the machine's words, for the session log: the operation, the file and the
    // system's own text ("cannot read door.sys in /home/bbs/node1: No such file or directory").
    // Empty where nothing more is known.
    std::string detail = {};
};

[[noreturn]] void end_process(Ending how);
[[noreturn]] void raise_error(int number, std::string detail = {});

// The door's error numbers.
namespace err {
constexpr int IllegalFunctionCall = 5;
constexpr int Overflow = 6;
constexpr int OutOfMemory = 7;
constexpr int BadFileNumber = 52;
constexpr int FileNotFound = 53;
constexpr int BadFileMode = 54;
constexpr int FileAlreadyOpen = 55;
constexpr int DeviceIO = 57;
constexpr int DiskFull = 61;
constexpr int InputPastEnd = 62;
constexpr int BadFileName = 64;
constexpr int TooManyFiles = 67;
constexpr int DeviceUnavailable = 68;
constexpr int PermissionDenied = 70;
constexpr int DiskNotReady = 71;
constexpr int DiskMedia = 72;
constexpr int PathFileAccess = 75;
constexpr int PathNotFound = 76;
} // namespace err

} // namespace hw
