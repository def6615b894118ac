#include "kit/carrier.h"

#include "kit/leave.h"
#include "kit/logline.h"

#include "hw/localcon.h"
#include "hw/machine/ending.h"
#include "hw/serial.h"

void LOSTCARRIER() {
    kit::begin_ending();
    kit::log_lost_carrier();
    COMCLOSE();
    Session.LocalMode = 1; // nothing more goes to the line
    LOCALWRITE("\r\n\r\nLost Carrier!\r\n\r\n");
    hw::end_process(hw::Ending::LostCarrier);
}
