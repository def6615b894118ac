#include "scrawlix/drive.h"

#include "scrawlix/machine/dos.h"

Text GETDIR() {
    const Text drive = GETDRIVE();
    Text path;
    if (!hw::dos_current_dir(static_cast<unsigned char>(drive[0]) - 64, path)) return {}; // 1 = A
    return drive + "\\" + path;
}

Text GETDRIVE() {
    return Text(1, static_cast<char>('A' + hw::dos_current_drive())) + ":";
}

void SETDIR(const Text& path) {
    if (path.empty()) return;
    const int letter = static_cast<unsigned char>(path[0]);
    const int drive = (letter >= 'a' && letter <= 'z' ? letter - 32 : letter) - 65;
    // Selecting the drive first: a change of directory that names a drive does not make
    // that drive current.
    hw::dos_select_disk(drive < 0 ? 0 : drive);
    hw::dos_change_dir(path);
}
