// Varqo as a library: memory images over the 32-bit address space, read and
// written in the formats of device programmers and toolchains.
#pragma once

#include "varqo/image.h"
#include "varqo/library.h"
#include "varqo/report.h"
#include "varqo/settings.h"
