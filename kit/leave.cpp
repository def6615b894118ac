#include "scrawlix/leave.h"

#include "scrawlix/initdoor.h"
#include "scrawlix/logline.h"
#include "scrawlix/telvine.h"
#include "scrawlix/wait.h"

#include "scrawlix/machine/ending.h"
#include "scrawlix/machine/serial.h"

void kit::begin_ending() {
    hw::begin_line_ending();
}

void LEAVE() {
    kit::begin_ending();
    kit::log_leave();
    ANSIOUT("\x1b[0;1;33m");
    LOCALWRITE("\r\n\r\nReturning to " + Session.BbsName + ".\r\n");
    WAIT(1);
    if (Session.LocalMode == 0) COMCLOSE();
    kit::ConfigFile.reset();
    SETCURSOR(0);
    hw::end_process(hw::Ending::Leave);
}
