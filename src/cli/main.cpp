#include <cstdio>
#include <new>

#include "cli/driver.h"
#include "io/temporary_files.h"
#include "platform/platform.h"

// The program owns its process, as the library never does: an interrupt
// removes the temporary files before the process ends as the signal ends
// it, and an allocation that fails anywhere ends the job with the message
// and status 1, never with an abort.
int main(int argc, char** argv) {
    namespace detail = varqo::detail;
    detail::platform::command_line(argc, argv);
    detail::platform::install_interrupt_handlers(detail::remove_temporaries_on_interrupt);
    int status;
    try {
        status = detail::run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("Memory allocation error!\n", stdout);
        detail::remove_temporaries();
        status = 1;
    }
    std::fflush(stdout);
    detail::platform::restore_interrupt_handlers();
    return status;
}
