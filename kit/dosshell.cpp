#include "scrawlix/dosshell.h"

#include "scrawlix/drive.h"
#include "scrawlix/gettime.h"
#include "scrawlix/logline.h"
#include "scrawlix/status.h"
#include "scrawlix/telvine.h"
#include "scrawlix/timcred.h"

#include "scrawlix/machine/dos.h"
#include "scrawlix/machine/localcon.h"

void DOSSHELL() {
    TIMCRED(1);
    kit::log_shell(true);
    DISPLAY(Session.CrLf + Session.CrLf + Session.SysopName + " Has Exited To Dos, Please Wait ...",
            1, 1);
    const Text saved = GETDIR();
    // No command: the interpreter stays until the sysop leaves it. Meanwhile the caller's
    // bytes are collected into the receive ring, to be read afterwards.
    hw::dos_exec("", {});
    SETDIR(saved);
    CLEARALL(); // the shell has used the screen
    STATUS(ViewUserInfo);
    Session.LastKeyTime = GETTIME();
    TIMCRED(0);
    kit::log_shell(false);
    DISPLAY(Session.CrLf + "I'm Back!", 1, 1);
}
