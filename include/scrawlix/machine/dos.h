// The DOS services the door leans on: files by DOS name, the text-line reader, the date and
// time of day, the command interpreter. Every failure raises the door's error (hw::DosError).
#pragma once

#include "scrawlix/machine/services.h"

#include <cstdint>
#include <string>

namespace hw {

// Turns a DOS name into a host path. "\" and "/" both separate names; "C:" is the root and
// the only drive; relative names start at the current directory. A name that does not exist
// with its exact case is looked up without regard to ASCII case, one name at a time; of
// several such matches the first in byte order is taken, so the choice does not depend on the
// order the directory lists them in.
// Gives 0 and the path, or the door's error number (76 for another drive or a missing
// directory, 64 for a bad name). The last name need not exist.
int dos_resolve(const std::string& dos_name, std::string& host_path);

// Where a file's own entry is: a symbolic link at `host_path` followed once (a relative target
// from the link's directory), the directory that then holds the name made canonical, and the
// name in it. Gives 0, or 76 when the directory is missing, 64 for a name that is no file's.
int own_entry(const std::string& host_path, std::string& dir, std::string& name);

// The directory text's path part for a host path: the names after the root joined by "\", in
// code page 437; empty for the root. Each name byte must be printable ASCII (32-126) or belong
// to a UTF-8 character that is one of the glyphs 128-255 of code page 437 and comes back as
// itself; the glyphs 1-31 and 127 stand for control bytes in a text. False, and nothing
// given, for a path that is not absolute or holds a name that cannot be written so (a "\", a
// control byte, a byte outside UTF-8, a character code page 437 lacks).
bool dos_dir_text(const std::string& host_path, std::string& dos_path);
// The other way, for the names of a DOS path in code page 437: bytes 128-255 become the UTF-8
// of their glyphs; every other byte stays as it is.
std::string dos_host_names(const std::string& dos_path);

// A DOS path as the host path it stands for, for a message, also when it cannot be resolved
// (a missing directory, a bad name): names as dos_host_names gives them, every separator a
// "/", "C:" dropped and a relative path put after the current directory, so a DOS name joined
// to a Linux directory ("/home/bbs/node4\DOOR.SYS") reads as a Linux path
// ("/home/bbs/node4/DOOR.SYS"). Case is kept as written.
std::string dos_shown_path(const std::string& dos_path);

// The drive and directory services (DOS 19h, 47h, 0Eh, 3Bh). There is one drive, C:, whose
// root is the host's root; its current directory is the file service's.
constexpr int DosDriveC = 2;
// 19h: the current drive, 0 = A.
int dos_current_drive();
// 47h: the current directory of a drive (0 = the current one, 1 = A, 3 = C) as DOS gives it:
// without the drive and the leading "\" (dos_dir_text), whatever its length. False, DOS's
// carry flag, for a drive other than C or a directory that cannot be written in that form.
bool dos_current_dir(int drive, std::string& path);
// 0Eh: select a drive (0 = A). C: stays current: as on DOS, a drive that is not there is no
// error.
void dos_select_disk(int drive);
// 3Bh: the directory a DOS path names (in code page 437, see dos_host_names) becomes the
// current one. Raises 76 when there is no such directory.
void dos_change_dir(const std::string& dos_path);

// A host path as the words of an error name it: "door.sys in /home/bbs/node1".
std::string file_words(const std::string& host_path);

// Maps a host failure (a positive errno value) to the door's error number.
int dos_error_from_errno(int e);

// An open DOS file. Closed by its destructor.
class DosFile {
public:
    enum Mode { ReadOnly, ReadWrite, ReadWriteCreate };
    // Raises the error when the file cannot be opened.
    DosFile(const std::string& dos_name, Mode mode);
    // Gives 0 and opens, or gives the error number without raising (and in `why`, when given,
    // the words the error would be raised with).
    static int try_open(const std::string& dos_name, Mode mode, DosFile& out,
                        std::string* why = nullptr);
    // Opens the file and takes its lock (lock()), and then makes sure the name still leads to
    // the file locked: a program that replaces the file by renaming a new one over it does so
    // while it holds the lock, so whoever waited meanwhile holds the lock of a file nobody
    // reads any more, and opens the name again. Gives 0 or the error number.
    static int try_open_locked(const std::string& dos_name, Mode mode, DosFile& out,
                               std::string* why = nullptr);
    // Opens `name` in the directory whose descriptor is `dir` (FileSystem::open_at: never
    // through a link, only a regular file with one link), with the FileSystem's flags;
    // `dir_path` names the directory in the words of an error. Gives 0 or the error number.
    static int try_open_at(int dir, const std::string& dir_path, const std::string& name, int flags,
                           DosFile& out, std::string* why = nullptr);
    DosFile() = default;
    DosFile(DosFile&& o) noexcept;
    DosFile& operator=(DosFile&& o) noexcept;
    DosFile(const DosFile&) = delete;
    DosFile& operator=(const DosFile&) = delete;
    ~DosFile();

    bool is_open() const { return fd_ >= 0; }
    // Reads up to n bytes; gives how many (0 at the end). Raises on failure.
    size_t read(void* buf, size_t n);
    // Writes all n bytes or raises (a short write is disk full, 61).
    void write(const void* buf, size_t n);
    void seek(int64_t pos);
    int64_t length();
    void truncate(int64_t len);
    // Raises when what was written cannot be brought to the disk.
    void sync();
    void lock();
    void close();
    int fd() const { return fd_; }
    // The host path it was opened by, for the words of an error.
    const std::string& path() const { return path_; }

private:
    // The file services the file was opened with; it is closed through them even when
    // another machine has been installed since.
    FileSystem* fs_ = nullptr;
    int fd_ = -1;
    std::string path_;
    int handle() const; // fd_, or raises 52 (bad file number) when no file is open
    void release() noexcept;
    // The result, or raises the error of the host failure it holds, with what was done.
    int64_t check(int64_t result, const char* doing) const;
};

// Line input from a text file. A line ends at CR LF, at a lone LF, or at the end of the file
// (a last line without a line end reads as if it had one); a lone CR stays in the line. Ctrl-Z
// (26) ends the file's text. Of a line longer than MaxLine bytes the first MaxLine are kept
// and the rest of the line is skipped.
class TextReader {
public:
    static constexpr size_t MaxLine = 32767;
    explicit TextReader(DosFile& file) : file_(file) {}
    bool at_end();
    // Raises 62 (input past end of file) when there is no line left.
    std::string read_line();

private:
    DosFile& file_;
    char buf_[4096];
    size_t pos_ = 0, len_ = 0;
    bool eof_ = false; // the file's end or a Ctrl-Z has been reached: nothing is read after it
    bool fill();
};

// DOS 2Ah and 2Ch: one consistent reading of the local date and time of day.
LocalTime dos_now();

// DOS 4Bh through the command interpreter: the program named by COMSPEC, else SHELL, else
// /bin/sh; the DOS tail "/C command" becomes "-c command". As the DOS interpreter looks in the
// current directory before the path, a command word naming an executable file there (case
// aside) runs that file. What the program writes is handed to `output`. Raises 5 (7 when
// memory is short) when the interpreter cannot be started.
int dos_exec(const std::string& tail, const std::function<void(const char*, size_t)>& output);

} // namespace hw
