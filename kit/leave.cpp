#include "kit/leave.h"

#include "kit/initdoor.h"
#include "kit/logline.h"
#include "kit/telvine.h"
#include "kit/wait.h"

#include "hw/machine/ending.h"
#include "hw/serial.h"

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
