#include "records/record_emitter.h"

namespace varqo {

uint8_t record_sum = 0;

}  // namespace varqo
