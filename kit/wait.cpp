#include "scrawlix/wait.h"

#include "scrawlix/gettime.h"

#include "scrawlix/machine/dos.h"
#include "scrawlix/machine/serial.h"

void WAIT(int n) {
    const Long start = GETTIME();
    for (;;) {
        const hw::LocalTime t = hw::dos_now();
        if (kit::seconds_between(kit::clock_reading(t), start) >= n) return;
        // Readings are rounded to whole seconds, so the next one can differ only once the
        // hundredths pass 50: sleep until then instead of reading the clock again and again.
        int centis = t.hundredths < 50 ? 50 - t.hundredths : 150 - t.hundredths;
        hw::machine().waiter->sleep(centis * 10);
        // A caller who hangs up meanwhile ends the session at the end of that sleep, within a
        // second; but an ending's own pauses (the goodbye's second, the two seconds after a
        // notice, the error exit's five) leave the ending as it began.
        if (!hw::line_ending_begun()) hw::watch_carrier();
    }
}
