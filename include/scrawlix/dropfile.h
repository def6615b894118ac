// The drop files of the BBS packages besides DOOR.SYS: DOOR32.SYS (the socket doors' file),
// DORINFOn.DEF and CHAIN.TXT, read into the same session record, and the choice of the one
// read. DOOR.SYS itself is READDROP's (initdoor.h).
#pragma once

#include "scrawlix/session.h"

namespace kit {

enum class DropKind {
    DoorSys,   // DOOR.SYS: 31, 35 or 52 lines
    Door32Sys, // DOOR32.SYS: 11 lines
    DorInfo,   // DORINFOn.DEF: 13 lines (the 13th may be missing)
    ChainTxt,  // CHAIN.TXT: 31 lines, 32 and 33 when the BBS writes them
};

// The drop file start-up read: its kind, its DOS name, and what it says beyond the record.
struct DropFileFound {
    DropKind kind = DropKind::DoorSys;
    Text name;    // DropFileDir + "\DOOR.SYS" and so on; empty before READDROP found one
    int node = 0; // DORINFOn.DEF: n
    // DOOR32.SYS: the comm type (0 local, 1 serial, 2 telnet), the handle, and line 4, the BBS
    // package's name and version.
    int comm_type = 0;
    long handle = -1;
    Text package;
    // DOOR32.SYS comm type 2: whether the handed socket speaks telnet (the package decides).
    bool telnet = true;
};
extern DropFileFound DropFile;

// The drop file's name as a kind: DOOR.SYS, DOOR32.SYS, DORINFOn.DEF (n 1 to 9) or CHAIN.TXT, in
// any case. False for any other name.
bool drop_kind_of_name(const Text& name, DropKind& kind, int& node);
// The kind's name as the door's messages write it ("DORINFO1.DEF" for node 1).
Text drop_kind_name(DropKind kind, int node = 1);

// Which one is read from `dir`: DOOR.SYS when it can be opened, else DOOR32.SYS, else the
// DORINFOn.DEF of the lowest n from 1 to 9, else CHAIN.TXT (names without regard to case). A
// DOOR.SYS that is the same file as one of the others (door.sys linked to it, where DOOR.CNF
// names the door directory) is that other kind. False when none of them can be opened; `found`
// then names DOOR.SYS.
bool find_drop_file(const Text& dir, DropFileFound& found);

// The reader of DOOR32.SYS, DORINFOn.DEF and CHAIN.TXT (DOOR.SYS is READDROP's own): fills
// the record from the file `found` names, as its kind. A file that is short, has a bad number
// or is of another kind than its name says raises 62 with the line at fault in the detail, as a
// short DOOR.SYS does. It sets ComPort and LocalMode; fields the file has no line for keep
// their values.
void read_drop_file(DropFileFound& found);

// Whether the package a DOOR32.SYS names on its line 4 hands its socket doors a socket that
// speaks telnet (false: raw bytes, the telnet undone by the BBS).
bool package_speaks_telnet(const Text& package);

// The name and the graphics answer a drop file of `kind` gives, read from `dos_name` as the
// main flow re-reads door.sys: for DOOR.SYS lines 10 and 20 as written; for the others the
// record's UserName and "GR" or "NG" by GraphicsMode, from the drop file start-up read when
// there is no `dos_name`. Raises as the readers do.
void reread_names(DropKind kind, const Text& dos_name, Text& name, Text& graphics);

void dropfile_reset();

} // namespace kit
