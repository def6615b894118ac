#include "scrawlix/session.h"

#include "scrawlix/carrier.h"
#include "scrawlix/dochat.h"
#include "scrawlix/dropfile.h"
#include "scrawlix/initdoor.h"
#include "scrawlix/logline.h"
#include "scrawlix/status.h"
#include "scrawlix/telvine.h"
#include "scrawlix/timcred.h"

#include "scrawlix/machine/localcon.h"
#include "scrawlix/machine/serial.h"

SessionRecord Session;

void kit_reset() {
    Session = SessionRecord{};
    kit::telvine_reset();
    kit::timcred_reset();
    kit::dochat_reset();
    kit::initdoor_reset();
    kit::dropfile_reset();
    kit::status_reset();
    kit::logline_reset();
    hw::localcon_reset();
    hw::serial_reset();
    hw::set_lost_carrier_exit([] { LOSTCARRIER(); });
    hw::set_held_send_check([](int64_t held_ms) { kit::held_send(held_ms); });
}
