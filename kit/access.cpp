#include "scrawlix/access.h"

#include "scrawlix/machine/dos.h"

int ACCESS(const Text& name) {
    hw::DosFile probe;
    return hw::DosFile::try_open(name, hw::DosFile::ReadOnly, probe) == 0 ? 0 : 1;
}
