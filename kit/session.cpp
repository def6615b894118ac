#include "kit/session.h"

#include "kit/carrier.h"
#include "kit/dochat.h"
#include "kit/dropfile.h"
#include "kit/initdoor.h"
#include "kit/logline.h"
#include "kit/status.h"
#include "kit/telvine.h"
#include "kit/timcred.h"

#include "hw/localcon.h"
#include "hw/serial.h"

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
