#include "scrawlix/carrier.h"

#include "scrawlix/leave.h"
#include "scrawlix/logline.h"

#include "scrawlix/machine/ending.h"
#include "scrawlix/machine/localcon.h"
#include "scrawlix/machine/serial.h"

void LOSTCARRIER() {
    kit::begin_ending();
    kit::log_lost_carrier();
    COMCLOSE();
    Session.LocalMode = 1; // nothing more goes to the line
    LOCALWRITE("\r\n\r\nLost Carrier!\r\n\r\n");
    hw::end_process(hw::Ending::LostCarrier);
}
