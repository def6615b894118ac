#include "scrawlix/machine/bios.h"

#include "scrawlix/machine/services.h"

uint16_t KEYPEEK() {
    return hw::machine().keyboard->peek();
}

int16_t KEYREAD() {
    hw::Machine& m = hw::machine();
    for (;;) {
        if (uint16_t word = m.keyboard->take()) {
            uint8_t ch = word & 0xFF;
            return ch ? ch : static_cast<int16_t>(256 + (word >> 8));
        }
        m.waiter->wait_input(250);
    }
}
