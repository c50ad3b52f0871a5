/*
 * Hands the command line to varqo::run and returns its result.
 */
#include "front/driver.h"

int main(int argc, char** argv) { return varqo::run(argc, argv); }
