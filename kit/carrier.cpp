#include "kit/carrier.h"

#include "hw/localcon.h"
#include "hw/machine/ending.h"
#include "hw/serial.h"

void LOSTCARRIER() {
    COMCLOSE();
    Session.LocalMode = 1; // nothing more goes to the line
    LOCALWRITE("\r\n\r\nLost Carrier!\r\n\r\n");
    hw::end_process(hw::Ending::LostCarrier);
}
