// The error exit, and the guarded run every ending unwinds to.
#include "scrawlix/rundoor.h"

#include "scrawlix/initdoor.h"
#include "scrawlix/leave.h"
#include "scrawlix/logline.h"
#include "scrawlix/session.h"
#include "scrawlix/wait.h"

#include "scrawlix/machine/localcon.h"
#include "scrawlix/machine/serial.h"

#include <new>
#include <stdexcept>

int ErrorNumber = 0;

namespace {
// What failed, in the machine's words, for the log's error line.
Text error_detail;
} // namespace

void ERRORTRAP() {
    kit::begin_ending();
    kit::log_error(ErrorNumber, error_detail);
    // Shown on the live console: nothing has been torn down yet.
    LOCALWRITE("\r\n\r\nError in Module TELVINE. Error # =  " + std::to_string(ErrorNumber) +
               "\r\n\r\n");
    WAIT(5);
    if (Session.LocalMode == 0) COMCLOSE();
    hw::end_process(hw::Ending::ErrorExit);
}

namespace kit {

namespace {
hw::Ending guarded(const std::function<void()>& body) {
    try {
        body();
        hw::end_process(hw::Ending::Leave);
    } catch (const hw::ProcessEnd& end) {
        return end.how;
    } catch (const hw::DosError& error) {
        ErrorNumber = error.number;
        error_detail = error.detail;
    } catch (const std::bad_alloc&) {
        ErrorNumber = hw::err::OutOfMemory;
    } catch (const std::exception& e) {
        ErrorNumber = hw::err::IllegalFunctionCall;
        error_detail = e.what();
    } catch (...) {
        // Whatever else was thrown is a failure too; the endings were caught above.
        ErrorNumber = hw::err::IllegalFunctionCall;
    }
    try {
        ERRORTRAP();
    } catch (const hw::ProcessEnd& end) {
        // The carrier may be lost while the error line goes out.
        return end.how;
    } catch (...) {
    }
    return hw::Ending::ErrorExit;
}
} // namespace

hw::Ending run_guarded(const std::function<void()>& body) {
    kit_reset();
    ErrorNumber = 0;
    error_detail.clear();
    hw::Ending how = guarded(body);
    // The process ends here: files still open are closed.
    initdoor_reset();
    return how;
}

} // namespace kit
