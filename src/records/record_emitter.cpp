/*
 * Defines one checksum byte per thread, set to zero at compile time.
 */
#include "records/record_emitter.h"

namespace varqo {

thread_local constinit uint8_t record_sum = 0;

}  // namespace varqo
