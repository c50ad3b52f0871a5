#include "cli/driver.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    varqo::platform::command_line(argc, argv);
    return varqo::run(argc, argv);
}
