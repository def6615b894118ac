// Where the session log goes on Linux, as SCRAWLIX_LOG says:
//   unset or empty   the system log: syslog(3) with ident "scrawlix", facility LOG_USER and the
//                    pid (journald and every syslog daemon take it: journalctl -t scrawlix)
//   off              nowhere
//   a path           lines appended to that file (relative paths from the door directory)
//
// LogSink stands on nothing else of the door, so another program of the project can write the
// same log. A file is opened for each line with O_APPEND and the line, its time and the
// program's name and pid in front, goes in one write: lines of several doors sharing the file
// never tear. Nothing here fails in the program's eyes: a line that cannot be written is
// dropped. The file is used only while it is a regular file with one link owned by the
// process's own user, opened without following a link: anything else there (a link planted in
// a directory another user may write, a file of another user's) is said once on standard
// error and the log is off for the rest of the run. (syslog(3) itself can wait only while the
// system's log daemon takes no lines at all, which stops every program that logs.)
#pragma once

#include "scrawlix/machine/services.h"

#include <string>
#include <string_view>

namespace hw::host {

class LogSink {
public:
    enum class Where { SystemLog, File, Off };
    // From the setting's text (nullptr: unset). `ident` names the program in every line; it
    // must outlive the sink.
    LogSink(const char* setting, const char* ident);
    ~LogSink();
    LogSink(const LogSink&) = delete;
    LogSink& operator=(const LogSink&) = delete;

    Where where() const { return where_; }
    const std::string& path() const { return path_; } // File
    // How much a line matters: the system log's priority (LOG_INFO, LOG_WARNING, LOG_ERR).
    enum class Level { Info, Warning, Error };
    // One line; a line end or any other control byte in it is written as \xNN, and a line
    // longer than MaxLine bytes is cut there.
    void write(std::string_view line, Level level = Level::Info);
    static constexpr size_t MaxLine = 4000;

private:
    void refuse(const char* why); // the line on standard error, and the log off
    Where where_ = Where::SystemLog;
    std::string path_;
    const char* ident_;
    bool opened_ = false; // openlog has been called
};

// The log service of the door's host machine: the sink of SCRAWLIX_LOG, as "scrawlix".
class HostLog : public Log {
public:
    HostLog();
    void write(const std::string& line, Log::Level level) override {
        sink_.write(line, level == Log::Error     ? LogSink::Level::Error
                          : level == Log::Warning ? LogSink::Level::Warning
                                                  : LogSink::Level::Info);
    }

private:
    LogSink sink_;
};

} // namespace hw::host
