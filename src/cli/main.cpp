#include "cli/driver.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    varqo::detail::platform::command_line(argc, argv);
    return varqo::detail::run(argc, argv);
}
